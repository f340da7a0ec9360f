// Long-running commands (sign-in listeners waiting for their redirect) leave
// the short commands answered, however few threads the runtime has.
#include "../commands/call_support.h"
#include "loopback_client.h"
#include "platform/linux/tcp_listener_posix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace qm::testing {
namespace {

using nlohmann::json;

TEST(LongWork, WaitingListenersLeaveShortCommandsAnswered) {
  TestApp t;  // two task threads, two for short blocking work
  AppHandle& app = t.app;
  app.listener = platform::make_posix_tcp_listener();

  // More listeners than the runtime has threads of any kind.
  std::vector<std::uint16_t> ports;
  std::vector<std::shared_ptr<AnswerLog>> logs;
  for (int i = 0; i < 5; ++i) {
    ports.push_back(free_loopback_port());
    logs.push_back(std::make_shared<AnswerLog>());
    commands::Invocation inv{"start_oauth_server", json{{"port", ports.back()}, {"state", "s"}},
                             app, [log = logs.back()](commands::Answer a) {
                               if (log->count++ == 0) log->first.set_value(std::move(a));
                             }};
    ASSERT_TRUE(commands::dispatch_command(std::move(inv)));
  }
  // Every one of them is listening.
  for (std::uint16_t port : ports) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (can_bind(port) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(can_bind(port)) << "no listener on " << port;
  }

  const std::string here = std::filesystem::current_path().string();
  for (int round = 0; round < 3; ++round) {
    auto exists = call(app, "check_file_exists", json{{"path", here}});
    ASSERT_TRUE(exists && exists->ok);
    EXPECT_EQ(exists->value, json(true));
    auto killed = call(app, "kill_sidecar", json::object());
    ASSERT_TRUE(killed && killed->ok);
  }

  // Each listener takes its redirect and answers its call.
  for (size_t i = 0; i < ports.size(); ++i) {
    talk_to(ports[i],
            {"GET /?code=c" + std::to_string(i) + "&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
    auto future = logs[i]->first.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto answer = future.get();
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, json("c" + std::to_string(i)));
  }
}

}  // namespace
}  // namespace qm::testing
