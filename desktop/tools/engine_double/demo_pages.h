// Archives for trying the pages' edge cases and their speed:
// - "Page Cases" (a file name holding "pages"): mail HTML with scripts,
//   remote pictures, styles and links; non-ASCII and large attachments; a
//   subject that is null; dates with offsets; undated journal entries; a
//   folder stream with children before parents and repeats; a folder whose
//   second page fails the first time it is asked.
// - "Mail Links" (a file name holding "links"): one HTML mail with an https,
//   a mailto, a relative, a javascript: and a file: link.
// - "Large Bodies" (a file name holding "large"): a plain body and an HTML
//   body of 50 MB each.
// - "Huge Items" (a file name holding "huge"): a subject, sender,
//   recipients and attachment name of megabytes, a text attachment of
//   50 MB, a mail that is one inline picture of 20 MB, and newsletters
//   (styles, a heading, bold text, a table, a small inline logo) of 300 KB
//   to 8 MB.
// - "Bulk" (a file name holding "bulk"): 20,000 folders and a folder of
//   100,000 items.
#pragma once

#include "demo_archive.h"

#include <string>

namespace engine_double {

// The archive for a lower-cased file name, or null when none is meant.
const DemoArchive* pages_archive_for(const std::string& lower_file_name);

// Whether this listing is the one that fails (once per engine process).
bool listing_fails(const std::string& folder_id, long skip);

}  // namespace engine_double
