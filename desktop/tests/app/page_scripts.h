// Small pieces the program tests share: scripts that act on the main page
// as a user would (with page_clicks.h), reading files, and typing into the
// program's file dialog.
#pragma once

#include "page_clicks.h"
#include "program_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sets a React-controlled field as typing would.
inline std::string set_field(const std::string& selector, const std::string& value) {
  return "const el = document.querySelector(" + nlohmann::json(selector).dump() +
         "); if (!el) return false;"
         "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, " +
         nlohmann::json(value).dump() +
         ");"
         "el.dispatchEvent(new Event('input', { bubbles: true })); return true;";
}

// Whether any file under `root` holds `needle`, as UTF-8 or as UTF-16
// (little-endian, as the web view keeps local storage values).
inline bool file_holds(const std::filesystem::path& root, const std::string& needle) {
  std::string wide;
  for (char c : needle) wide += std::string{c, '\0'};
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file()) continue;
    const std::string text = read_file(it->path());
    if (text.find(needle) != std::string::npos || text.find(wide) != std::string::npos) return true;
  }
  return false;
}

// Starts the program and imports `archive` by a drop, until the folder pane
// lists a folder named `folder`.
inline void show_archive(ProgramRun& run, const std::string& archive, const std::string& folder) {
  ASSERT_TRUE(run.wait_event("main", "shown")) << run.standard_error();
  ASSERT_TRUE(run.wait_event("splashscreen", "closed"));
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=main-window]')"));
  run.command({{"op", "drop"}, {"window", "main"}, {"paths", {archive}}});
  ASSERT_TRUE(run.eval_until("main",
                             "return [...document.querySelectorAll('[data-testid=folder-row]')]"
                             ".some(r => r.textContent.includes(" +
                                 nlohmann::json(folder).dump() + "))"))
      << run.standard_error();
}

// Starts the program, imports `archive` by a drop and selects its Inbox.
inline void open_inbox(ProgramRun& run, const std::string& archive) {
  ASSERT_NO_FATAL_FAILURE(show_archive(run, archive, "Inbox"));
  ASSERT_EQ(run.eval("main", click_row("folder-row", "Inbox")), true);
}

// Starts the program, imports `archive` by a drop, selects its Inbox and
// opens the migration dialog.
inline void open_migration(ProgramRun& run, const std::string& archive) {
  ASSERT_NO_FATAL_FAILURE(open_inbox(run, archive));
  ASSERT_EQ(run.eval("main", click_button("Migrate")), true);
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=migration-dialog]')"));
}

// Starts the program, imports `archive` by a drop, selects its Inbox and
// opens the export dialog, its destination `dest`.
inline void open_export(ProgramRun& run, const std::string& archive, const std::string& dest) {
  ASSERT_NO_FATAL_FAILURE(open_inbox(run, archive));
  ASSERT_EQ(run.eval("main", click_button("Convert")), true);
  ASSERT_TRUE(
      run.eval_until("main",
                     "return document.querySelector('[data-testid=export-destination]')?.value"
                     ".endsWith('QM-export')"));
  ASSERT_EQ(run.eval("main", set_field("[data-testid=export-destination]", dest)), true);
}

// The requests of `command` that the engine double recorded in `record`
// (QM_ENGINE_RECORD), in the order received.
inline std::vector<nlohmann::json> requests_of(const std::string& record,
                                               const std::string& command) {
  std::vector<nlohmann::json> out;
  std::istringstream in(read_file(record));
  for (std::string line; std::getline(in, line);) {
    nlohmann::json r = nlohmann::json::parse(line, nullptr, false);
    if (r.is_object() && r.value("Command", "") == command) out.push_back(r);
  }
  return out;
}

inline void choose_target(ProgramRun& run, const std::string& label) {
  ASSERT_EQ(
      run.eval("main",
               "document.querySelector('[data-testid=migration-target]').click(); return true;"),
      true);
  ASSERT_EQ(run.eval("main",
                     "const o = [...document.querySelectorAll('[role=option]')]"
                     ".find(o => o.textContent.trim() === " +
                         nlohmann::json(label).dump() + "); o.click(); return !!o;"),
            true);
}

// Waits until the program's file dialog titled `title` is shown (mapped: a
// dialog made but not yet shown takes no focus and no keys) and has the focus.
inline void wait_for_dialog(const std::string& title) {
  const std::string wait = "timeout 30 xdotool search --sync --onlyvisible --name '^" + title +
                           "$' windowfocus --sync >/dev/null 2>&1";
  ASSERT_EQ(std::system(wait.c_str()), 0) << "no " << title << " dialog";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

// Accepts the file dialog titled `title` as it opened, as a user pressing
// Return at once would.
inline void accept_dialog(const std::string& title) {
  ASSERT_NO_FATAL_FAILURE(wait_for_dialog(title));
  ASSERT_EQ(std::system("xdotool key --clearmodifiers Return"), 0);
}

// Types a path into the program's file dialog titled `title` as a user
// would, once the dialog's window is shown and has the focus.
inline void type_into_dialog(const std::string& title, const std::string& text) {
  ASSERT_NO_FATAL_FAILURE(wait_for_dialog(title));
  // The open dialog takes a path in its location field (ctrl+L), the save
  // dialog in its name field, whose text ctrl+A selects.
  const std::string keys = title == "Open" ? "ctrl+l" : "ctrl+a";
  const std::string type =
      "xdotool key --clearmodifiers " + keys +
      " && sleep 0.3 && xdotool key --clearmodifiers ctrl+a && xdotool type --delay 20 '" + text +
      "' && sleep 0.5 && xdotool key Return";
  ASSERT_EQ(std::system(type.c_str()), 0);
}

}  // namespace qm::testing
