// The real program when the web content process of its page ends (killed
// for memory, crashed): the page's waiting calls are answered and the page
// loads again; a page that ends again at once closes its window, and the
// program ends with its last window.
#include "program_run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Kills every web content process of the program; gives how many.
std::size_t kill_web_processes(int program) {
  const auto pids = web_processes(program);
  for (int pid : pids) kill(pid, SIGKILL);
  return pids.size();
}

std::size_t loads(const ProgramRun& run) {
  const auto events = run.events();
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), "main:loaded"));
}

bool wait_loads(const ProgramRun& run, std::size_t count) {
  for (int i = 0; i < 1200 && loads(run) < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return loads(run) >= count;
}

// The calls of the main page that wait for their answer.
json waiting_calls(ProgramRun& run) {
  json state = run.command({{"op", "state"}});
  for (const auto& w : state["reply"]["windows"]) {
    if (w["label"] == "main") return w["waiting"];
  }
  return nullptr;
}

// A loopback port that nothing listens on.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (fd >= 0) close(fd);
  return bound ? ntohs(addr.sin_port) : 0;
}

class WebProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { data = make_temp_folder("qm-data"); }
  void TearDown() override { fs::remove_all(data); }
  // The program once the switch to the main window is done.
  std::unique_ptr<ProgramRun> start() {
    auto run = std::make_unique<ProgramRun>(ProgramRun::Options{data, false, {}});
    EXPECT_TRUE(run->wait_event("main", "shown")) << run->standard_error();
    EXPECT_TRUE(run->wait_event("splashscreen", "closed"));
    return run;
  }
  std::string data;
};

TEST_F(WebProcessTest, APageWhoseProcessEndsIsAnsweredAndLoadsAgain) {
  auto run = start();
  const std::size_t before = loads(*run);
  // A call that waits: a sign-in listener nobody visits.
  const int port = free_port();
  ASSERT_NE(port, 0);
  ASSERT_EQ(run->eval("main",
                      "window.__QM__.invoke('start_oauth_server', {port: " + std::to_string(port) +
                          ", state: 'st'}).catch(() => {}); return true;"),
            true);
  ASSERT_EQ(waiting_calls(*run), 1);

  ASSERT_GT(kill_web_processes(run->pid()), 0u);
  ASSERT_TRUE(wait_loads(*run, before + 1)) << run->standard_error();
  EXPECT_EQ(waiting_calls(*run), 0);
  EXPECT_EQ(run->invoke("main", "check_file_exists", {{"path", "/"}}),
            json({{"ok", true}, {"value", true}}));
  EXPECT_FALSE(run->wait_exit(std::chrono::milliseconds(0)).has_value());
}

TEST_F(WebProcessTest, APageThatEndsAgainAtOnceClosesItsWindowAndTheProgramEnds) {
  auto run = start();
  const std::size_t before = loads(*run);
  ASSERT_GT(kill_web_processes(run->pid()), 0u);
  ASSERT_TRUE(wait_loads(*run, before + 1)) << run->standard_error();
  ASSERT_GT(kill_web_processes(run->pid()), 0u);
  EXPECT_TRUE(run->wait_event("main", "closed", std::chrono::seconds(60)));
  EXPECT_EQ(run->wait_exit(std::chrono::seconds(60)), 0) << run->standard_error();
}

}  // namespace
}  // namespace qm::testing
