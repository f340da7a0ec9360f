// Links in the frames of a window's page that run no script: the shell
// opens them in the system browser itself, once per activation that both
// the shell and the page saw.
#pragma once

#include "platform/shell/link_policy.h"

#include <cstdint>
#include <string>

namespace qm::gtk {

class GtkShell;
struct WindowRecord;

// What the link handling of one window knows, written by
// link_activation.cc alone.
struct PageLinks {
  // The link under the pointer, as the web view last told ("" for none).
  std::string pointer_link;
  // The number of the last press a release was compared with: each press
  // opens a link once at most.
  std::uint64_t checked_press = 0;
  // The links opened lately.
  shell::LinkLaunches launches;
};

// Starts the shell's handling of links in the frames of window `w`'s page
// that run no script, and refuses every navigation by a link or a form.
void attach_link_handling(GtkShell& shell, WindowRecord& w);

// The page of window `w` asks the opener for `uri`: false when the shell
// opened that link from the same activation already.
bool page_opens_link(WindowRecord& w, const std::string& uri);

}  // namespace qm::gtk
