// What a shell command writes on its standard output, for tests that ask
// the system's tools (the session bus, the keyring's tools, xdotool).
#pragma once

#include <cstdio>
#include <string>

namespace qm::testing {

inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

}  // namespace qm::testing
