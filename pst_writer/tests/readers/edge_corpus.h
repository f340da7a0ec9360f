// Mailboxes whose sizes and texts sweep the edges of the file's heaps: every
// attachment name length from 0 to 80 UTF-16 units with data sizes around
// the page-map edges, subjects that begin with every script class, and
// every property empty in turn.
#pragma once

#include <string>
#include <vector>

#include "corpus.h"

namespace reader_test {

// Messages with one attachment each: names of 0 to 80 UTF-16 units (ASCII,
// and some Latin-1, CJK and surrogate-pair names), data sizes around each
// place where the attachment's heap or its mail's attachment table puts its
// page map at another offset, at the edge of one heap block and of one data
// block.
Corpus attachmentEdgeCorpus();

// Mails and events whose subjects begin with ASCII, Latin-1, Cyrillic,
// Arabic, CJK, a surrogate pair and U+0001, or are one character of those.
Corpus subjectScriptCorpus();

// A full mail and a full event, and then each again with one of its
// properties empty.
Corpus emptyInTurnCorpus();

}  // namespace reader_test
