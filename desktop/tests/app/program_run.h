// Runs the test build of the desktop program as a child process and talks to
// its control hook: JSON commands on its standard input, answers and window
// events ("QMTEST " lines) on its standard output.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {

using namespace std::chrono_literals;

class ProgramRun {
 public:
  struct Options {
    std::string data_dir;                              // QM_DATA_DIR of the program
    bool without_display = false;                      // start it with no display at all
    std::map<std::string, std::string> environment{};  // set for the program
    int open_file_limit = 0;  // the most descriptors the program may hold, when given
  };

  explicit ProgramRun(Options options);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Sends a command and waits for its answer ({"reply": ...} or {"error": ...}).
  nlohmann::json command(nlohmann::json cmd, std::chrono::milliseconds limit = 60s);
  // Runs `body` as an async function in the window's page; its value, or
  // {"eval_error": text} (also when no answer came within `limit`).
  nlohmann::json eval(const std::string& window, const std::string& body,
                      std::chrono::milliseconds limit = 60s);
  // Calls a command from the window's page: {"ok": true, "value": v} or
  // {"ok": false, "error": text}.
  nlohmann::json invoke(const std::string& window, const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object(),
                        std::chrono::milliseconds limit = 60s);
  // Evaluates `body` until it gives true.
  bool eval_until(const std::string& window, const std::string& body,
                  std::chrono::milliseconds limit = 60s);

  // Waits until the window has reported `what` ("loaded", "shown", "hidden",
  // "closed"); also true when it already had.
  bool wait_event(const std::string& window, const std::string& what,
                  std::chrono::milliseconds limit = 90s);
  // The window events so far, as "window:what".
  std::vector<std::string> events() const;

  // Waits for the process to end; its exit status (128 + signal when killed).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 60s);
  std::string standard_error() const;
  int pid() const { return pid_; }

 private:
  void read_output();

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string stderr_path_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<long, nlohmann::json> answers_;
  std::vector<std::string> events_;
  bool output_closed_ = false;
  long next_seq_ = 1;
  std::optional<int> exit_status_;
};

// A fresh empty folder under the temporary folder.
std::string make_temp_folder(const std::string& stem);

// Where screenshots of the test run go: $QM_ARTIFACT_DIR, else
// <repository>/artifacts.
std::string artifact_folder();

// The web content processes that `program` started, directly or through a
// helper.
std::vector<int> web_processes(int program);
// The resident memory of a process in KiB (VmRSS), 0 when it is gone.
long resident_kib(int pid);
// The resident memory of the web content processes of `program`, in KiB.
long web_memory_kib(int program);

}  // namespace qm::testing
