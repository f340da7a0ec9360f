#include "scenario_stress.h"

#include "engine_io.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <dirent.h>
#include <unistd.h>

namespace engine_double {
namespace {

constexpr std::size_t kBurst = 1 << 20;

void repeat(long count, const std::string& text) {
  if (text.empty()) return;
  std::string burst;
  for (long i = 0; i < count; ++i) {
    burst += text;
    if (burst.size() >= kBurst) {
      if (!write_out(burst)) return;
      burst.clear();
    }
  }
  if (!burst.empty()) write_out(burst);
}

void forever(const std::string& text) {
  if (text.empty()) return;
  std::string burst;
  while (burst.size() < kBurst) burst += text;
  while (write_out(burst)) {
  }
}

void helper(long ms, bool detached) {
  const pid_t pid = ::fork();
  if (pid != 0) return;
  if (detached) ::setsid();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  ::_exit(0);
}

void list_fds() {
  nlohmann::json fds = nlohmann::json::array();
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == std::to_string(own)) continue;
      fds.push_back(std::atoi(name.c_str()));
    }
    ::closedir(dir);
  }
  write_line(nlohmann::json({{"fds", fds}}).dump());
}

}  // namespace

bool run_stress_step(const std::string& op, const std::string& arg) {
  auto sp = arg.find(' ');
  const std::string text = sp == std::string::npos ? "" : arg.substr(sp + 1);
  if (op == "repeat") {
    repeat(std::atol(arg.substr(0, sp).c_str()), text);
  } else if (op == "forever") {
    forever(arg);
  } else if (op == "helper" || op == "detached_helper") {
    helper(std::atol(arg.c_str()), op == "detached_helper");
  } else if (op == "fds") {
    list_fds();
  } else {
    return false;
  }
  return true;
}

}  // namespace engine_double
