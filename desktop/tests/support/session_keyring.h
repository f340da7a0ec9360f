// The keyring daemon of a test's session (with_session.sh starts one for
// each test): the process that owns the Secret Service name, ending it by its
// id, and starting another on the same keyrings as a restarted session would
// (ended when the tests end).
#pragma once

#include "command_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

namespace qm::testing {

// The process id of the keyring that owns the Secret Service name now, or 0.
inline int keyring_pid() {
  std::string out = command_output(
      "dbus-send --session --print-reply=literal --reply-timeout=5000 --dest=org.freedesktop.DBus "
      "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID "
      "string:org.freedesktop.secrets 2>/dev/null");
  auto at = out.find_last_not_of(" \n");
  if (at == std::string::npos) return 0;
  auto from = out.find_last_of(' ', at);
  try {
    return std::stoi(out.substr(from == std::string::npos ? 0 : from + 1));
  } catch (...) {
    return 0;
  }
}

// Polls `ready` for up to a minute (a bound against a hang only).
template <typename F>
bool keyring_wait(F ready) {
  for (int i = 0; i < 1200; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Ends the session's keyring daemon, by its id, and waits until the name has
// no owner.
inline bool end_keyring() {
  int pid = keyring_pid();
  if (pid <= 0 || kill(pid, SIGTERM) != 0) return false;
  return keyring_wait([] { return keyring_pid() == 0; });
}

// The keyring that start_keyring started, ended when the tests end.
inline int restarted_keyring = 0;

class RestartedKeyring : public ::testing::Environment {
 public:
  void TearDown() override {
    if (restarted_keyring > 0) kill(restarted_keyring, SIGTERM);
  }
};
inline const auto* const restarted_keyring_env =
    ::testing::AddGlobalTestEnvironment(new RestartedKeyring);

// Starts a keyring daemon on the same keyrings, as a restarted session's
// would, and waits until a new client can store a secret in it.
inline bool start_keyring() {
  std::string out = command_output(
      "printf test | gnome-keyring-daemon --foreground --unlock --components=secrets "
      ">\"$XDG_RUNTIME_DIR/keyring-restarted.log\" 2>&1 & echo $!");
  restarted_keyring = std::atoi(out.c_str());
  if (restarted_keyring <= 0) return false;
  return keyring_wait([] {
    return keyring_pid() == restarted_keyring &&
           std::system(
               "printf x | secret-tool store --label=probe application qm-probe key probe "
               ">/dev/null 2>&1") == 0;
  });
}

}  // namespace qm::testing
