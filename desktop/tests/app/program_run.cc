/*
 * Starts the program as a child with pipes on its standard input and output, and turns its one
 * output stream into calls that wait. A command goes down the input pipe with a fresh sequence
 * number, and a reader thread sorts the marked output lines into answers and window events.
 * Callers and reader share both under one mutex and wait on one condition variable. The end of the
 * output also wakes the callers, so a dead program fails a call without using up its time limit.
 * The free functions make folders and read process data from /proc.
 */
#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace qm::testing {

using json = nlohmann::json;

ProgramRun::ProgramRun(Options options) {
  // A program that ended must fail the test with its own error output, not
  // end the test silently when a command is written to it.
  signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  // Both pipes close on exec, so the program keeps just the copies that dup2 puts at 0 and 1, and
  // a second program started later inherits none of these ends.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // A file needs no reader, so much error output cannot fill a pipe and block the program, and the
  // text can still be read after it has ended.
  stderr_path_ = make_temp_folder("qm-stderr") + "/stderr.txt";
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    setenv("QM_DATA_DIR", options.data_dir.c_str(), 1);
    // These come after QM_DATA_DIR, so an entry of the same name replaces it. The test's own
    // environment stays as it was, because this runs in the child.
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    if (options.open_file_limit > 0) {
      const auto limit = static_cast<rlim_t>(options.open_file_limit);
      const rlimit files{limit, limit};
      // Failures in the child leave through _exit, which runs none of the exit handlers copied
      // from the test process: 126 means the limit was refused, 127 that the program did not
      // start.
      if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
    }
    if (options.without_display) {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
    }
    execl(QM_TEST_PROGRAM, QM_TEST_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop the child's ends: with its own copy of the output's write end open, the
  // reader would never see the end of the output.
  close(in[0]);
  close(out[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  reader_ = std::thread([this] { read_output(); });
}

// Joining needs the end of the output, so the process is ended first, by SIGTERM and after 10 s by
// SIGKILL. The output descriptor is closed after the join because the reader still uses it.
ProgramRun::~ProgramRun() {
  if (!wait_exit(0ms)) {
    kill(pid_, SIGTERM);
    if (!wait_exit(10s)) {
      kill(pid_, SIGKILL);
      wait_exit(10s);
    }
  }
  if (in_fd_ >= 0) close(in_fd_);
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
  std::filesystem::remove_all(std::filesystem::path(stderr_path_).parent_path());
}

void ProgramRun::read_output() {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    // A read may end inside a line or bring several, so the unfinished tail stays here for the
    // next read.
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line.rfind("QMTEST ", 0) != 0) continue;
      // Parsing without exceptions gives a discarded value for broken JSON, which is no object and
      // is skipped; an exception would end the whole test process from this thread.
      json j = json::parse(line.substr(7), nullptr, false);
      if (!j.is_object()) continue;
      std::lock_guard lk(mu_);
      if (j.contains("event")) {
        // For example, window "main" with event "shown" is kept as "main:shown", the form
        // wait_event searches for.
        events_.push_back(j.value("window", "") + ":" + j.value("event", ""));
      } else if (j.contains("seq") && j["seq"].is_number_integer()) {
        answers_[j["seq"].get<long>()] = j;
      }
      cv_.notify_all();
    }
  }
  std::lock_guard lk(mu_);
  output_closed_ = true;
  cv_.notify_all();
}

json ProgramRun::command(json cmd, std::chrono::milliseconds limit) {
  long seq;
  {
    std::lock_guard lk(mu_);
    seq = next_seq_++;
  }
  cmd["seq"] = seq;
  std::string line = cmd.dump() + "\n";
  if (write(in_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return {{"error", "the program does not take commands"}};
  }
  std::unique_lock lk(mu_);
  // The lock is not held while writing, so an answer may be stored before this wait begins; the
  // condition is tested first and finds it.
  if (!cv_.wait_for(lk, limit, [&] { return answers_.count(seq) > 0 || output_closed_; })) {
    return {{"error", "no answer in time"}};
  }
  if (answers_.count(seq) == 0) return {{"error", "the program ended"}};
  return answers_[seq];
}

json ProgramRun::eval(const std::string& window, const std::string& body,
                      std::chrono::milliseconds limit) {
  json a = command({{"op", "eval"}, {"window", window}, {"js", body}}, limit);
  if (a.contains("error")) return {{"eval_error", a["error"]}};
  return a.value("reply", json(nullptr));
}

// Name and arguments go into the script as JSON text, which quotes them as JavaScript literals.
// The script catches a rejection itself, so it arrives as a value and not as an eval_error.
json ProgramRun::invoke(const std::string& window, const std::string& command, const json& args,
                        std::chrono::milliseconds limit) {
  std::string body = "try { return {ok: true, value: await window.__QM__.invoke(" +
                     json(command).dump() + ", " + args.dump() +
                     ")}; } catch (e) { return {ok: false, error: e}; }";
  return eval(window, body, limit);
}

bool ProgramRun::eval_until(const std::string& window, const std::string& body,
                            std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Just the JSON value true counts. An eval_error, such as from a page that is not ready, leads
    // to another try.
    if (eval(window, body) == json(true)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

bool ProgramRun::wait_event(const std::string& window, const std::string& what,
                            std::chrono::milliseconds limit) {
  const std::string key = window + ":" + what;
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] {
    for (const auto& e : events_) {
      if (e == key) return true;
    }
    // The wait also ends when the output does, so the list is searched again to tell the two cases
    // apart.
    return output_closed_;
  }) && std::find(events_.begin(), events_.end(), key) != events_.end();
}

std::vector<std::string> ProgramRun::events() const {
  std::lock_guard lk(mu_);
  return events_;
}

std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds limit) {
  // waitpid hands out the status of an ended child once, so it is kept for later calls, the
  // destructor's among them.
  if (exit_status_) return exit_status_;
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A program killed by SIGKILL, signal 9, gives 128 + 9 = 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

std::string ProgramRun::standard_error() const {
  std::ifstream in(stderr_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string make_temp_folder(const std::string& stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  // mkdtemp writes the chosen letters over the six X's, so it needs a writable buffer ending in a
  // zero byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

std::string artifact_folder() {
  const char* dir = std::getenv("QM_ARTIFACT_DIR");
  std::string d = dir != nullptr && *dir != '\0' ? dir : std::string(QM_SOURCE_DIR) + "/artifacts";
  std::filesystem::create_directories(d);
  return d;
}

// The web content processes that `program` started, directly or through a
// helper.
std::vector<int> web_processes(int program) {
  std::map<int, int> parents;
  std::vector<int> web;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    // "pid (comm) state ppid ...", the name cut to 15 bytes.
    const auto open = stat.find('(');
    // The name may itself hold parentheses, so it ends at the last one in the line.
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    const int pid = std::stoi(name);
    parents[pid] = parent;
    if (stat.compare(open + 1, close - open - 1, "WebKitWebProces") == 0) web.push_back(pid);
  }
  std::vector<int> found;
  for (int pid : web) {
    // Climbs from parent to parent until it meets `program` or process 1. A parent missing from
    // the map reads as 0, which ends the climb too.
    for (int p = parents[pid]; p > 1; p = parents[p]) {
      if (p == program) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// The resident memory of a process in KiB (VmRSS), 0 when it is gone.
long resident_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

long web_memory_kib(int program) {
  long kib = 0;
  for (int pid : web_processes(program)) kib += resident_kib(pid);
  return kib;
}

}  // namespace qm::testing
