// Child processes on POSIX: forked with the three standard streams on
// close-on-exec pipes and every other descriptor closed, the child leading a
// process group of its own; one reader thread per output pipe (which stops
// once the child has ended and the pipe is empty, even while another process
// holds it open), a wait thread and a writer thread for standard input.
#pragma once

#include "platform/child_process.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace qm::platform {

// `folder` replaces the folder of the running program as the place where
// sidecar programs are looked up (tests use it). Ignores SIGPIPE in this
// process, so that a write to a child that has gone fails instead.
std::shared_ptr<ProcessLauncher> make_posix_process_launcher(
    std::optional<std::filesystem::path> folder = {});

}  // namespace qm::platform
