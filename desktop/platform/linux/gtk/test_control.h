// The control hook of the test build of the program: reads one JSON command
// per line on standard input and writes answers and window events to
// standard output (or the descriptor named by QM_TEST_CONTROL_FD) as lines
// that begin with "QMTEST ".
//   {"op":"eval","window":L,"js":BODY}   runs BODY as an async function in the page
//   {"op":"state"}                        the windows, whether they are shown,
//                                         and how many calls of their pages wait
//   {"op":"snapshot","window":L,"path":P} writes the page as a PNG file
//   {"op":"drop","window":L,"paths":[..]} a file drop on the window
//   {"op":"pick","path":P}                as if P had been picked in a dialog
//   {"op":"network","window":L,"proxy":U,"certificate":P,"hosts":[..]}
//                                         the web view's proxy, and a server
//                                         certificate accepted for the hosts
// Every command may carry "seq", which its answer repeats.
#pragma once

namespace qm::gtk {

class GtkShell;

void attach_test_control(GtkShell& shell);

}  // namespace qm::gtk
