// The POSIX child-process layer with the protocol test engine.
#include "engine_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace qm::testing {
namespace {

using platform::ProcessEvent;

// Receives events until termination or the end; gives them in order.
runtime::Task<std::vector<ProcessEvent>> drain(platform::ProcessEvents& events) {
  std::vector<ProcessEvent> got;
  for (;;) {
    ProcessEvent e = co_await events.next();
    got.push_back(e);
    if (e.kind == ProcessEvent::Kind::closed) co_return got;
  }
}

std::string joined(const std::vector<ProcessEvent>& events, ProcessEvent::Kind kind) {
  std::string s;
  for (const auto& e : events) {
    if (e.kind == kind) s.append(e.bytes.begin(), e.bytes.end());
  }
  return s;
}

// Like drain, but after each event also takes the output that is ready
// without waiting, after a pause that lets the readers catch up; counts how
// many events came that way.
runtime::Task<std::vector<ProcessEvent>> drain_ready(platform::ProcessEvents& events, int& ready) {
  std::vector<ProcessEvent> got;
  for (;;) {
    ProcessEvent e = co_await events.next();
    got.push_back(e);
    if (e.kind == ProcessEvent::Kind::closed) co_return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while (auto more = events.ready_output()) {
      got.push_back(std::move(*more));
      ++ready;
    }
  }
}

class ProcessLauncherTest : public EngineTest {
 protected:
  platform::SpawnedChild spawn() {
    auto cmd = launcher_->sidecar("qm-pst");
    EXPECT_TRUE(cmd.ok());
    EXPECT_EQ(cmd.value().program, program_folder() / "qm-pst");
    auto child = launcher_->spawn(cmd.value());
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
    return std::move(child.value());
  }
};

TEST_F(ProcessLauncherTest, DeliversOutputThenTerminationThenTheEnd) {
  use_scenario("out", "out one\nerr problem\nlines 5000 line {i} of a longer output\nexit 3\n");
  auto child = spawn();
  auto events = run(*rt_, drain(*child.events));
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().kind, ProcessEvent::Kind::closed);
  const ProcessEvent& end = events[events.size() - 2];
  EXPECT_EQ(end.kind, ProcessEvent::Kind::terminated);
  EXPECT_EQ(end.exit_code, 3);
  for (size_t i = 0; i + 2 < events.size(); ++i) {
    EXPECT_TRUE(events[i].kind == ProcessEvent::Kind::output ||
                events[i].kind == ProcessEvent::Kind::error_output);
  }
  std::string out = joined(events, ProcessEvent::Kind::output);
  EXPECT_TRUE(out.starts_with("one\nline 0 of a longer output\n"));
  EXPECT_TRUE(out.ends_with("line 4999 of a longer output\n"));
  EXPECT_EQ(joined(events, ProcessEvent::Kind::error_output), "problem\n");
  // After the end, the end again.
  EXPECT_EQ(run(*rt_, child.events->next()).kind, ProcessEvent::Kind::closed);
}

TEST_F(ProcessLauncherTest, OutputTakenWithoutWaitingKeepsItsOrderAndLeavesTheEndToNext) {
  use_scenario("ready", "lines 20000 line {i} of a longer output\nerr problem\nexit 3\n");
  auto child = spawn();
  int ready = 0;
  auto events = run(*rt_, drain_ready(*child.events, ready));
  EXPECT_GT(ready, 0);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().kind, ProcessEvent::Kind::closed);
  EXPECT_EQ(events[events.size() - 2].kind, ProcessEvent::Kind::terminated);
  EXPECT_EQ(events[events.size() - 2].exit_code, 3);
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "line " + std::to_string(i) + " of a longer output\n";
  EXPECT_EQ(joined(events, ProcessEvent::Kind::output), expected);
  EXPECT_EQ(joined(events, ProcessEvent::Kind::error_output), "problem\n");
}

TEST_F(ProcessLauncherTest, WritesReachStandardInputAndReleasingTheHandleClosesIt) {
  // Without a loop the engine reads until its input ends, then exits.
  use_scenario("reader", "handshake\n");
  auto child = spawn();
  auto w1 = run(*rt_, child.child->write("first line\n"));
  auto w2 = run(*rt_, child.child->write(std::string(300000, 'x') + "\n"));
  EXPECT_TRUE(w1.ok());
  EXPECT_TRUE(w2.ok());
  child.child.reset();  // closes standard input: the engine sees its end and exits
  auto events = run(*rt_, drain(*child.events));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].kind, ProcessEvent::Kind::terminated);
  EXPECT_EQ(events[events.size() - 2].exit_code, 0);
  EXPECT_EQ(received(), "first line\n" + std::string(300000, 'x') + "\n");
}

TEST_F(ProcessLauncherTest, KillEndsAndReapsTheProcess) {
  use_builtin("hang");
  auto child = spawn();
  EXPECT_TRUE(platform::ChildHandle::kill(std::move(child.child)).ok());
  auto events = run(*rt_, drain(*child.events));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, ProcessEvent::Kind::terminated);
  EXPECT_EQ(events[0].signal, SIGKILL);
}

// As the program ends: every child still running is killed with its group
// and reaped; a child that has ended is left alone.
TEST_F(ProcessLauncherTest, EndAllEndsEveryChildStillRunning) {
  auto launcher = platform::make_posix_process_launcher(program_folder());
  auto cmd = launcher->sidecar("qm-pst");
  ASSERT_TRUE(cmd.ok());
  use_scenario("quick", "exit 4\n");
  auto ended = launcher->spawn(cmd.value());
  ASSERT_TRUE(ended.ok());
  auto ended_events = run(*rt_, drain(*ended.value().events));
  use_builtin("hang");
  std::vector<platform::SpawnedChild> hanging;
  for (int i = 0; i < 2; ++i) {
    auto child = launcher->spawn(cmd.value());
    ASSERT_TRUE(child.ok()) << child.error();
    hanging.push_back(std::move(child.value()));
  }
  launcher->end_all();
  for (auto& child : hanging) {
    EXPECT_TRUE(child.child->ended());
    auto events = run(*rt_, drain(*child.events));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, ProcessEvent::Kind::terminated);
    EXPECT_EQ(events[0].signal, SIGKILL);
  }
  ASSERT_GE(ended_events.size(), 2u);
  EXPECT_EQ(ended_events[ended_events.size() - 2].exit_code, 4);
  launcher->end_all();  // nothing left: nothing happens
}

TEST_F(ProcessLauncherTest, AStopperUnblocksAWriteOnAFullPipe) {
  use_builtin("hang");  // never reads its input
  auto child = spawn();
  auto stopper = child.child->stopper();
  auto write = start(*rt_, child.child->write(std::string(4 << 20, 'x')));
  EXPECT_EQ(write.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  stopper->stop();
  auto result = wait_for(std::move(write));
  ASSERT_FALSE(result.ok());
  // The pipe broke because the child ended, and the handle says so.
  EXPECT_EQ(result.error(), "the child process has ended");
  EXPECT_TRUE(child.child->ended());
  EXPECT_TRUE(platform::ChildHandle::kill(std::move(child.child)).ok());
  stopper->stop();  // after the process is gone: nothing happens
}

TEST_F(ProcessLauncherTest, OutputWaitsWhileNobodyReceives) {
  use_scenario("flood", "lines 200000 a line that fills the pipe {i}\nout done\nexit 0\n");
  auto child = spawn();
  // Nobody receives for a while: the engine blocks on its full pipe, nothing is lost.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto events = run(*rt_, drain(*child.events));
  std::string out = joined(events, ProcessEvent::Kind::output);
  EXPECT_TRUE(out.ends_with("a line that fills the pipe 199999\ndone\n"));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 200001);
}

TEST_F(ProcessLauncherTest, SidecarIsLookedUpInTheFolderOverride) {
  auto launcher = platform::make_posix_process_launcher(dir_);
  auto cmd = launcher->sidecar("qm-pst");
  ASSERT_TRUE(cmd.ok());
  EXPECT_EQ(cmd.value().program, dir_ / "qm-pst");
  auto spawned = launcher->spawn(cmd.value());
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(spawned.error(), "failed to start " + (dir_ / "qm-pst").string() +
                                 ": No such file or directory (os error 2)");
}

// The process ids whose parent is `parent` (0: any) and whose group is
// `group` (0: any), zombies left out.
std::vector<pid_t> live_processes(pid_t parent, pid_t group) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid pgrp ...: the name may hold blanks and brackets.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (state == 'Z' || state == 'X') continue;
    if ((parent == 0 || ppid == parent) && (group == 0 || pgrp == group)) {
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

// Polls `done` every 10 ms until it holds or `limit` has passed.
template <class F>
bool eventually(F done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A program killed outright (as by SIGKILL or the out-of-memory killer)
// runs no code of its own as it goes: the processes the engine started in
// its group end all the same.
TEST_F(ProcessLauncherTest, WhatTheEngineStartedEndsWithAProgramKilledOutright) {
  use_scenario("helper", "helper 120000\nhang\n");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string folder = program_folder().string();
    ::execl(QM_LAUNCHER_HOST, QM_LAUNCHER_HOST, folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* said = ::fdopen(out[0], "r");
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, said), nullptr);
  EXPECT_STREQ(line, "started\n");
  std::fclose(said);

  // The engine leads its group; the helper it forked is in that group.
  pid_t engine = 0;
  ASSERT_TRUE(eventually(
      [&] {
        for (pid_t pid : live_processes(host, 0)) {
          if (::getpgid(pid) == pid) engine = pid;
        }
        return engine != 0 && live_processes(0, engine).size() >= 2;
      },
      std::chrono::seconds(60)));

  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  EXPECT_TRUE(
      eventually([&] { return live_processes(0, engine).empty(); }, std::chrono::seconds(30)))
      << "still running in the engine's group: " << live_processes(0, engine).size();
  ::kill(-engine, SIGKILL);  // whatever is left, so that nothing outlives the test
}

}  // namespace
}  // namespace qm::testing
