// What the desktop core needs of child processes: start the engine program
// that lies beside the running program, write to its standard input, receive
// its output as a stream of events, and kill it.
#pragma once

#include "base/result.h"
#include "base/runtime/runtime.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

// One event of a child process, in the order in which they arose.
struct ProcessEvent {
  enum class Kind {
    output,        // bytes of standard output (cut anywhere)
    error_output,  // bytes of standard error
    error,         // a read of a pipe or the wait for the process failed
    terminated,    // the process has ended; comes after all of its output (after a
                   // stop or kill: at once, and the output not yet taken is dropped)
    closed,        // every sending side is gone; nothing more will come
  };
  Kind kind = Kind::closed;
  std::vector<std::uint8_t> bytes;  // output and error_output
  std::string text;                 // error
  std::optional<int> exit_code;     // terminated: the exit status, if it exited normally
  std::optional<int> signal;        // terminated: the signal that ended it, if any
};

// The receiving end of a child's events. The plugin hands them over one at a
// time through a queue that holds one event, so output that nobody receives
// waits in the queue, then in the plugin's readers and then in the pipe.
// Destroying the receiver closes the stream; further output is dropped.
class ProcessEvents {
 public:
  virtual ~ProcessEvents() = default;
  // The next event. Suspends the calling task without blocking its thread.
  // After `closed`, every further call gives `closed` again. One caller at a
  // time.
  virtual runtime::Task<ProcessEvent> next() = 0;
  // The next event without waiting, when it is standard output that has
  // already arrived; otherwise nothing, and next() gives what comes.
  virtual std::optional<ProcessEvent> ready_output() { return std::nullopt; }
  // Ends the stream now, from any thread, without ending the child: the
  // receiver gets `closed` next (also a call of next() that waits), and the
  // child's further output is dropped.
  virtual void end_stream() noexcept {}
};

// The handle of a running child. Destroying it closes the child's standard
// input; it does not end the process.
class ChildHandle {
 public:
  virtual ~ChildHandle() = default;

  // Writes all of `bytes` to the child's standard input, or fails with a
  // text. The bytes are written on a thread of the plugin's own: the calling
  // task is suspended and no runtime thread blocks on a full pipe. One
  // caller at a time.
  virtual runtime::Task<Status> write(std::string bytes) = 0;

  // True once the process has ended. A write that failed because the child
  // had ended (its pipe broken, or still held by a process it left behind)
  // has this true by the time it gives its failure.
  virtual bool ended() = 0;

  // Ends the process and reaps it, then closes its standard input. Uses up
  // the handle. Blocks its thread until the process is gone (briefly).
  static Status kill(std::unique_ptr<ChildHandle> child) {
    if (!child) return Error{"no child process"};
    return child->kill_process();
  }

  // Ends the process and every process it started in its group at once,
  // from any thread, also while a write waits on a full pipe (that write
  // then fails), and ends its event stream: the receiver gets `terminated`
  // next, then `closed`, whoever still holds the pipes. Does not use up the
  // handle; the stopper stays usable after the handle is gone and then does
  // nothing.
  class Stopper {
   public:
    virtual ~Stopper() = default;
    virtual void stop() noexcept = 0;
  };
  virtual std::shared_ptr<Stopper> stopper() = 0;

 protected:
  virtual Status kill_process() = 0;
};

// A prepared command line of a sidecar program.
struct SidecarCommand {
  std::filesystem::path program;
};

// Takes a child's standard error as it arrives, on a thread of the plugin's.
using ErrorOutput = std::function<void(std::vector<std::uint8_t>)>;

struct SpawnedChild {
  std::unique_ptr<ProcessEvents> events;
  std::unique_ptr<ChildHandle> child;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;

  // The command of the sidecar program `name`: the executable of that name
  // in the folder of the running program (or the launcher's own folder).
  virtual Result<SidecarCommand> sidecar(std::string_view name) = 0;

  // Starts the command without arguments, with the program's environment
  // and working directory and its three standard streams on pipes, as the
  // leader of a process group of its own and with no other descriptor.
  // With `error_output`, standard error goes to it and never comes as
  // events: it is read at all times, whether or not anyone receives the
  // events, so the child never blocks on it (standard output keeps its
  // back-pressure).
  virtual Result<SpawnedChild> spawn(const SidecarCommand& command,
                                     ErrorOutput error_output = {}) = 0;

  // Ends every child it started that still runs, with the processes of its
  // group, as a kill does, and waits a short while for them to go. The
  // program calls it as it ends, so that no child outlives it.
  virtual void end_all() noexcept {}
};

}  // namespace qm::platform
