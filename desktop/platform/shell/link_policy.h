// What the shell does with links in the pages' frames: which targets go to
// the system browser, which navigations a frame may make, when a pointer
// press and release activate a link, and how one activation that both the
// shell and the page saw opens the link once.
//
// A frame that runs no script (the reader's mail frame) cannot see its own
// clicks in every web engine, so the shell watches the pointer and the keys
// over it and opens its links itself; where the page sees the click as well,
// it asks the opener for the same link a moment later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::shell {

// Whether a link target goes to the system browser: an http or https URL with
// a host, or a mailto URL with something after the scheme; scheme letters in
// any case; no spaces or control characters anywhere. Everything else
// (javascript:, file:, data:, the program's own pages, ...) opens nothing.
bool opens_in_browser(std::string_view uri);

// The link the default handler is given for `uri`. A mailto URL keeps only
// the header fields a mail link may carry (to, cc, bcc, subject, body; their
// names in any case and percent-encoding), in their order and as written;
// any other field (attach=, say, which a mail program may read as a local
// file to attach) and any fragment go. Every other URI stays as it is.
std::string link_for_handler(std::string_view uri);

// The kinds of navigation a web view asks about.
enum class NavigationKind { link, form_submission, form_resubmission, back_forward, reload, other };

// Whether a navigation to `uri` may go ahead. The program's pages never
// navigate by a link or a form: such a navigation comes from content in a
// frame (a mail's link or form), which must keep showing what it shows. The
// one link a page follows is to a blob it made itself: a download (a saved
// log), which the web view turns into a file and never shows.
bool navigation_allowed(NavigationKind kind, std::string_view uri);

// One pointer button event over a web view, in its own coordinates, with the
// link that was under the pointer then (empty when none).
struct PointerEvent {
  unsigned button = 0;
  double x = 0;
  double y = 0;
  std::string link;
};

// Whether a release activates a link: the left or the middle button (which
// opens a link elsewhere, and every link of a mail opens in the browser),
// pressed and released on the same link, and moved no more than `threshold` pixels either way in
// between (more is a drag, a selection of text, say).
bool activates_link(const PointerEvent& press, const PointerEvent& release, double threshold);

// The links one window opened lately, so that an activation seen by both the
// shell and the page opens once. Times in microseconds of a monotonic clock.
class LinkLaunches {
 public:
  // How close together two openings of the same link count as one
  // activation: long enough for a page's own call that waits behind a busy
  // page, short enough that the same link clicked again later opens again.
  static constexpr std::int64_t kSameActivation = 3'000'000;

  // An activation the shell saw: false when the same link was opened within
  // kSameActivation before `now` (by the page, or by the shell: a double
  // click); otherwise it is recorded and true.
  bool shell_opens(std::string_view uri, std::int64_t now);
  // An opener call of the page: false when the shell opened the same link
  // within kSameActivation before `now`; otherwise it is recorded and true.
  // Calls of the page never hold back calls of the page.
  bool page_opens(std::string_view uri, std::int64_t now);

 private:
  bool recent(std::string_view uri, std::int64_t now) const;
  std::string last_;
  std::int64_t at_ = 0;
  bool any_ = false;
  bool by_shell_ = false;
};

}  // namespace qm::shell
