// The dialogs that pages open through the shell ("dialog|open", "dialog|save",
// "dialog|message"). Each reads all its arguments before anything is shown:
// one of the wrong type refuses the call with the argument reader's text.
#pragma once

#include "core/commands/arguments.h"
#include "core/commands/invocation.h"

#include <functional>

namespace qm::gtk {

class GtkShell;
struct WindowRecord;

using Reply = std::function<void(commands::Answer)>;

// A file dialog of window `w`: a save dialog, or an open dialog for files
// or a folder. Answers with the path chosen (a list of them for
// "multiple"), or null when it is closed without a choice; what is chosen
// joins the file-access scope.
void file_dialog(GtkShell& shell, WindowRecord& w, bool save, const commands::ArgumentReader& args,
                 Reply reply);

// A message dialog of window `w`; answers true when it is closed.
void message_dialog(WindowRecord& w, const commands::ArgumentReader& args, Reply reply);

}  // namespace qm::gtk
