#include "platform/linux/opener_xdg.h"

#include "core/text/quoted_input.h"
#include "platform/linux/system_error_text.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;  // NOLINT

namespace qm::platform {
namespace {

constexpr char kProgram[] = "xdg-open";

using posix::errno_description;

// Starts `xdg-open target` and reaps it on a thread of its own.
Status start_handler(const std::string& target) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int err = posix_spawn_file_actions_init(&actions); err != 0)
    return Error{errno_description(err)};
  if (int err = posix_spawnattr_init(&attr); err != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return Error{errno_description(err)};
  }
  // The handler gets none of the program's own descriptors (engine pipes,
  // sockets), only standard input, output and error.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Signals that a worker thread blocks are not blocked in the handler.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  std::string program = kProgram;
  std::string arg = target;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, kProgram, &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return Error{errno_description(err)};

  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for reaping: the handler runs all the same.
  }
  return ok_status();
}

// True when `text` starts with a URI scheme: a letter, then letters, digits,
// "+", "-" or ".", then ":".
bool has_scheme(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

class XdgOpener final : public Opener {
 public:
  Status open_folder(const std::string& path) override {
    if (path.empty()) return Error{"no folder given"};
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return Error{ec.message()};
    return start_handler(absolute.string());
  }

  Status open_url(const std::string& url) override {
    if (!has_scheme(url)) return Error{"not a URL: " + text::shown_input(url)};
    return start_handler(url);
  }
};

}  // namespace

std::shared_ptr<Opener> make_xdg_opener() { return std::make_shared<XdgOpener>(); }

}  // namespace qm::platform
