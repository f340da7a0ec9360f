// Scenario steps for the bridge's limits and kills:
//   repeat N TEXT        write TEXT N times without a line feed, in large bursts
//   forever TEXT         write TEXT without end (until the reader is gone)
//   helper MS            start a process that keeps the engine's standard
//                        streams open for MS milliseconds (same process group)
//   detached_helper MS   the same in a session of its own, out of the group
//   fds                  reply {"fds":[...]}: the descriptors open in the engine
#pragma once

#include <string>

namespace engine_double {

// Runs the step when `op` is one of the above; false otherwise.
bool run_stress_step(const std::string& op, const std::string& arg);

}  // namespace engine_double
