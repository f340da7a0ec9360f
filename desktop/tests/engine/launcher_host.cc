// A program that starts the engine beside it through the child-process layer,
// says so on its standard output and then waits to be killed: the tests end
// it the way the system may end the desktop program.
#include "platform/linux/posix_process_launcher.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto launcher = qm::platform::make_posix_process_launcher(std::filesystem::path(argv[1]));
  auto command = launcher->sidecar("qm-pst");
  if (!command.ok()) return 3;
  auto spawned = launcher->spawn(command.value());
  if (!spawned.ok()) {
    std::fprintf(stderr, "%s\n", spawned.error().c_str());
    return 4;
  }
  std::printf("started\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
