// Helpers for the bridge tests: a runtime, a recording window shell, the
// POSIX launcher, and scenarios for the protocol test engine.
#pragma once

#include "base/runtime/runtime.h"
#include "core/app.h"
#include "core/engine/app_state.h"
#include "platform/linux/posix_process_launcher.h"
#include "recording_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace qm::testing {

// Starts `task` on the runtime; the future gives its result.
template <class T>
std::future<T> start(runtime::Runtime& rt, runtime::Task<T> task) {
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  rt.spawn([](runtime::Task<T> t, std::shared_ptr<std::promise<T>> p) -> runtime::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        p->set_value();
      } else {
        p->set_value(co_await std::move(t));
      }
    } catch (...) {
      p->set_exception(std::current_exception());
    }
  }(std::move(task), p));
  return f;
}

// The limit only tells a hung call from a slow one: a loaded machine (a
// sanitizer build beside other builds) takes minutes over what takes seconds
// alone, so it lies far past any call's time and short of CTest's own limit.
template <class T>
T wait_for(std::future<T> f, std::chrono::seconds limit = std::chrono::seconds(600)) {
  if (f.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "timed out";
    std::abort();  // a hung call would hang the whole program otherwise
  }
  return f.get();
}

template <class T>
T run(runtime::Runtime& rt, runtime::Task<T> task) {
  return wait_for(start(rt, std::move(task)));
}

// Counts spawns and forwards them to another launcher.
class CountingLauncher : public platform::ProcessLauncher {
 public:
  explicit CountingLauncher(std::shared_ptr<platform::ProcessLauncher> inner)
      : inner_(std::move(inner)) {}
  Result<platform::SidecarCommand> sidecar(std::string_view name) override {
    return inner_->sidecar(name);
  }
  Result<platform::SpawnedChild> spawn(const platform::SidecarCommand& c,
                                       platform::ErrorOutput error_output = {}) override {
    ++spawns;
    return inner_->spawn(c, std::move(error_output));
  }
  std::atomic<int> spawns{0};

 private:
  std::shared_ptr<platform::ProcessLauncher> inner_;
};

inline std::filesystem::path program_folder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until `pred` holds, or fails after a generous time.
template <class P>
bool eventually(P pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qm_engine_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    record_ = dir_ / "received.bin";
    ::setenv("QM_ENGINE_RECORD", record_.c_str(), 1);
    ::setenv("QM_ENGINE_STATE_DIR", (dir_ / "engine-state").c_str(), 1);
    ::unsetenv("QM_ENGINE_SCENARIO");
    rt_ = std::make_shared<runtime::Runtime>(4, 2);
    shell_ = std::make_shared<RecordingShell>();
    launcher_ = std::make_shared<CountingLauncher>(platform::make_posix_process_launcher());
    app_.runtime = rt_;
    app_.state = std::make_shared<engine::AppState>();
    app_.shell = shell_;
    app_.processes = launcher_;
  }

  void TearDown() override {
    // Leave no engine behind.
    if (app_.state->sidecar.value) {
      auto h = std::move(app_.state->sidecar.value->child->handle);
      if (h) (void)platform::ChildHandle::kill(std::move(h));
      app_.state->sidecar.value.reset();
    }
    rt_->shutdown();
    ::unsetenv("QM_ENGINE_SCENARIO");
    ::unsetenv("QM_ENGINE_RECORD");
    ::unsetenv("QM_ENGINE_STATE_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Writes a scenario file and selects it for the engines started next.
  void use_scenario(const std::string& name, const std::string& steps) {
    auto path = dir_ / (name + ".scenario");
    std::ofstream(path) << steps;
    ::setenv("QM_ENGINE_SCENARIO", path.c_str(), 1);
  }
  void use_builtin(const char* name) { ::setenv("QM_ENGINE_SCENARIO", name, 1); }

  std::string received() const { return read_file(record_); }

  std::filesystem::path dir_;
  std::filesystem::path record_;
  std::shared_ptr<runtime::Runtime> rt_;
  std::shared_ptr<RecordingShell> shell_;
  std::shared_ptr<CountingLauncher> launcher_;
  AppHandle app_;
};

}  // namespace qm::testing
