// Scripted engines for protocol tests. A scenario is a list of steps, one a
// line; the steps after `loop` repeat until standard input ends:
//   handshake | read      read one input line (the end of input ends the engine)
//   out TEXT              write TEXT and a line feed in one write
//   part TEXT             write TEXT without a line feed
//   err TEXT              write TEXT and a line feed to standard error
//   echo                  reply {"echo":<the last line read, as JSON>}
//                         ({"echo_raw":"<line>"} when it is no JSON)
//   lines N TEXT          N lines of TEXT ("{i}" is the line's number) in large bursts
//   play                  run the steps of the last line read: its "Steps" string
//                         when it is a JSON object (steps one a line; none: nothing)
//   sleep MS | hang | exit CODE | loop | # comment
//   and the steps of scenario_stress.h (long lines, helpers, descriptors)
// TEXT takes the escapes \n \r \t \\ and \xHH.
#pragma once

#include <string>

namespace engine_double {

// `name_or_path`: a built-in scenario ("echo", "stream", "silent", "hang")
// or the path of a scenario file. Gives the exit status.
int run_scenario(const std::string& name_or_path, const char* record_path);

}  // namespace engine_double
