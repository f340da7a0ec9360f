// The folders a test of the real program runs in (its data folder, a
// folder for the user's files with an archive the test engine never reads, a
// home of its own with Desktop and Downloads folders, the engine's state
// folder and the record of what the engine read), and shots of the main
// window as the screen shows it.
#pragma once

#include "program_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace qm::testing {

// The X window of the program's main window.
inline long long main_xid(ProgramRun& run) {
  const nlohmann::json s = run.command({{"op", "state"}});
  for (const auto& w : s["reply"]["windows"]) {
    if (w["label"] == "main") return static_cast<long long>(w["xid"].get<double>());
  }
  return 0;
}

// Shoots the X window `xid` (the root window: the whole screen) as the screen
// shows it (ImageMagick's import) to the artifact folder as `name`.
inline void shoot_window(const std::string& xid, const std::string& name) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string path = artifact_folder() + "/" + name;
  const std::string cmd = "import -window " + xid + " '" + path + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(path, std::ios::binary);
  char sig[4] = {};
  in.read(sig, 4);
  EXPECT_EQ(std::string(sig + 1, 3), "PNG") << path;
}

// Shoots the main window as the screen shows it to the artifact folder.
inline void screenshot(ProgramRun& run, const std::string& name) {
  shoot_window(std::to_string(main_xid(run)), name);
}

// Polls `ready` until it gives true, for up to `limit` (a guard against a
// hang only); whether it did.
template <typename F>
bool wait_until(F ready, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// JavaScript giving the text of the element of `testid`, or null.
inline std::string text_of(const std::string& testid) {
  return "return document.querySelector('[data-testid=" + testid + "]')?.textContent ?? null;";
}

class ProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data = make_temp_folder("qm-data");
    files = make_temp_folder("qm-files");
    home = make_temp_folder("qm-home");
    std::ofstream(files + "/mailbox.pst") << "not read by the test engine";
    std::filesystem::create_directories(home + "/.config");
    std::filesystem::create_directories(home + "/Desktop");
    std::filesystem::create_directories(home + "/Downloads");
    std::ofstream(home + "/.config/user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << home << "/Downloads\"\nXDG_DESKTOP_DIR=\"" << home
        << "/Desktop\"\n";
    record = files + "/engine-input.txt";
    // The program and its engine inherit these.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("QM_ENGINE_ITEM_DELAY_MS", "2", 1);
    setenv("QM_ENGINE_RECORD", record.c_str(), 1);
    // Where the engine keeps the items each run went through.
    engine_state = home + "/engine-state";
    setenv("QM_ENGINE_STATE_DIR", engine_state.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QM_ENGINE_STATE_DIR");
    unsetenv("QM_ENGINE_RECORD");
    unsetenv("QM_ENGINE_ITEM_DELAY_MS");
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(files);
    std::filesystem::remove_all(home);
  }
  ProgramRun::Options options(std::map<std::string, std::string> environment = {}) {
    return ProgramRun::Options{data, false, std::move(environment)};
  }
  std::string data;
  std::string files;
  std::string home;
  std::string engine_state;
  std::string record;
};

}  // namespace qm::testing
