// What every reader gave back, compared with the corpus that was written.
// Items are told apart by the "[tag]" in their subject (or, for an item
// without a subject, in its plain body or an event's location): every item
// of a corpus carries one.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "corpus.h"
#include "every_reader.h"

namespace reader_test {

// The first "[...]" in text, or "".
std::string tagIn(const std::string& text);

// Equality of possibly large texts, reported by the first differing offset.
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected);
// pffexport (20180714) turns each character outside the basic plane into
// another one of the same UTF-8 length; those characters are compared by
// place only.
::testing::AssertionResult samePffText(const std::string& actual, const std::string& expected);

// Every message and event of the corpus, found in every reader's output,
// with its texts, times, people and attachment bytes; and no item more.
// detailed: readpst's recipient headers too.
void compareCorpus(const Corpus& corpus, const Readings& readings, bool detailed);

}  // namespace reader_test
