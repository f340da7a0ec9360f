// The large items of the protocol test engine's "Huge Items" and "Large
// Bodies" archives, opened in the real program as a user opens them while
// the page counts its frames: what the real-program tests of large content
// and their benchmark (large_content_bench) share.
#pragma once

#include "program_run.h"

#include <chrono>
#include <string>

namespace qm::testing {

// Imports `archive` (a path) into the main window by a drop and opens its
// Inbox, until the list counts `items`: "" once it does, else what went
// wrong.
std::string import_inbox(ProgramRun& run, const std::string& archive, int items);

// The main page's frames while something shows: the longest gap between two
// requestAnimationFrame callbacks, and the time from the start of the watch
// to the frame that drew it. When it did not show within the limit, `shown`
// is false, `failure` says why, and `longest_ms` is the longest gap so far
// (the one still going counted too) when the page still answered.
struct Frames {
  bool shown = false;
  double longest_ms = 0;
  double shown_ms = 0;
  std::string failure;
};

// Runs `action` (a script giving true) in the main page while it counts its
// frames, until `shown` (a script expression) has held in one frame and the
// next frame, the one that laid it out and drew it, has come; at most
// `limit`.
Frames watch_frames(ProgramRun& run, const std::string& action, const std::string& shown,
                    std::chrono::milliseconds limit);

// An item of the main window: a script that opens it (giving true) and an
// expression that holds once it shows.
struct ItemView {
  std::string open;
  std::string shown;
};

// "Subject of 5 MB": its subject, sender and recipients of 5 MB each.
ItemView huge_subject_view();
// "Text attachment of 50 MB": its preview, opened from the attachments
// table that open_attachments shows.
ItemView text_preview_view();
// "Inline picture of 20 MB": the text after the picture.
ItemView inline_picture_view();
// "Newsletter of <kb> KB", shown formatted in the mail frame.
ItemView newsletter_view(const std::string& kb);
// An item of "Large Bodies" ("Plain body of 50 MB", "HTML body of 50 MB"):
// its subject and body.
ItemView large_body_view(const std::string& subject);

// Selects the item whose row holds `subject` and shows its attachments
// table: "" once it shows, else what went wrong.
std::string open_attachments(ProgramRun& run, const std::string& subject);
// Closes the attachment preview; whether its close control was there.
bool close_preview(ProgramRun& run);

// Whether "Newsletter of <kb> KB" is shown as text with the notice that
// offers it formatted (a script expression), and the script that asks for
// it formatted.
std::string newsletter_notice(const std::string& kb);
extern const char* const kShowFormatted;

// A script that makes the page allocate and drop 256 MB (of which it touches
// one page per 16 MB): the web process's collector frees what the page no
// longer reaches only when the page next allocates.
extern const char* const kAskForMemory;

}  // namespace qm::testing
