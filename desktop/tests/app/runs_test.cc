// The run dialogs in the real program under Xvfb with the protocol test
// engine: an export paused mid-run and resumed, every item exported once and
// the history gone at the end, its log saved through the file dialog; a
// migration whose password goes to the keyring and to the engine only, and
// whose log the web view downloads; a program that ends during a run, by
// its quit confirmation or a signal, takes its engine with it and the run
// resumes after the next start. Screenshots of both dialogs during a run go
// to the artifact folder.
#include "page_scripts.h"
#include "program_fixture.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The processes whose parent is `parent` and whose name is `name`.
std::vector<int> children_named(int parent, const std::string& name) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
      out.push_back(std::stoi(pid));
  }
  return out;
}

// Whether the process still runs (a zombie has ended).
bool still_runs(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

class RunsTest : public ProgramFixture {
 protected:
  void shot(ProgramRun& run, const std::string& name) {
    json r = run.command(
        {{"op", "snapshot"}, {"window", "main"}, {"path", artifact_folder() + "/" + name}});
    EXPECT_TRUE(r.contains("reply")) << r.dump();
  }
};

TEST_F(RunsTest, AnExportPausedAndResumedExportsEveryItemOnce) {
  ProgramRun run(ProgramRun::Options{data});
  const std::string dest = files + "/export";
  ASSERT_NO_FATAL_FAILURE(open_export(run, files + "/mailbox.pst", dest));
  ASSERT_EQ(run.eval("main", click_button("Start Export")), true);

  // Mid-run: some items done, not all.
  ASSERT_TRUE(run.eval_until(
      "main",
      "const t = document.querySelector('[data-testid=run-counts]')?.textContent;"
      "if (!t) return false; const [d, n] = t.split(' / ').map(Number); return d > 50 && d < n;"))
      << run.standard_error();
  shot(run, "export-dialog-running.png");
  ASSERT_EQ(run.eval("main", click_button("Pause")), true);
  ASSERT_TRUE(run.eval_until("main",
                             "return document.querySelector('[data-testid=run-status]')"
                             "?.textContent === 'Paused. Click Resume to continue.'"));
  const std::string counts = run.eval("main", text_of("run-counts")).get<std::string>();
  const auto total = std::stoul(counts.substr(counts.find(" / ") + 3));
  ASSERT_TRUE(fs::exists(dest + "/.incremental_export_history.log"));
  const auto done_at_pause = lines_of(engine_state + "/exported-items.pst.txt").size();
  EXPECT_GT(done_at_pause, 0u);
  EXPECT_LT(done_at_pause, total);

  ASSERT_EQ(run.eval("main", click_button("Resume")), true);
  ASSERT_TRUE(run.eval_until("main", outcome_is("success"), 120s)) << run.standard_error();

  const auto items = lines_of(engine_state + "/exported-items.pst.txt");
  EXPECT_EQ(items.size(), total);
  EXPECT_EQ(std::set<std::string>(items.begin(), items.end()).size(), items.size())
      << "no item exported twice";
  EXPECT_FALSE(fs::exists(dest + "/.incremental_export_history.log"));
  EXPECT_TRUE(fs::is_empty(dest)) << "the demonstration engine leaves nothing in the destination";

  // The two requests the engine received: a plain start and the resume.
  const std::string input = read_file(record);
  EXPECT_EQ(std::count(input.begin(), input.end(), '\n') >= 3, true);
  std::size_t starts = 0;
  for (const json& r : requests_of(record, "export-pst")) {
    ++starts;
    json q = json::parse(r["Query"].get<std::string>());
    EXPECT_TRUE(q["incrementalBackup"].get<bool>());
    EXPECT_EQ(r["SavePath"], dest);
    EXPECT_EQ(r["FolderName"], "pst");
  }
  EXPECT_EQ(starts, 2u);

  // The log, saved where the user types it.
  const std::string log_path = files + "/export-log.txt";
  ASSERT_EQ(
      run.eval("main", "setTimeout(() => {" + click_button("Save Log") + "}, 0); return true;"),
      true);
  type_into_dialog("Save", log_path);
  for (int i = 0; i < 100 && !fs::exists(log_path); ++i) std::this_thread::sleep_for(100ms);
  const std::string log = read_file(log_path);
  EXPECT_NE(log.find("Starting pst export of 1 archive(s)"), std::string::npos) << log;
  EXPECT_NE(log.find("items already done"), std::string::npos) << log;
  EXPECT_NE(log.find("Demonstration: nothing was exported ("), std::string::npos) << log;
  EXPECT_EQ(log.find("PROGRESS"), std::string::npos) << "no progress or record line in the log";
  EXPECT_NE(log.back(), '\n');
}

TEST_F(RunsTest, AMigrationStoresItsPasswordNowhereAndDownloadsItsLog) {
  const std::string password = "app-pw-" + std::to_string(getpid()) + "-Kq7";
  {
    ProgramRun run(ProgramRun::Options{data});
    open_inbox(run, files + "/mailbox.pst");
    ASSERT_EQ(run.eval("main", click_button("Migrate")), true);
    ASSERT_TRUE(run.eval_until(
        "main", "return !!document.querySelector('[data-testid=migration-dialog]')"));
    choose_target(run, "Gmail");
    ASSERT_TRUE(
        run.eval_until("main", "return !!document.querySelector('[data-testid=field-email]')"));
    ASSERT_EQ(run.eval("main", set_field("[data-testid=field-email]", "me@gmail.example")), true);
    ASSERT_EQ(run.eval("main", set_field("[data-testid=field-password]", password)), true);
    ASSERT_EQ(run.eval("main", click_button("Authenticate")), true);
    ASSERT_TRUE(
        run.eval_until("main", "return !!document.querySelector('[data-testid=signed-in-row]')"));
    ASSERT_EQ(run.eval("main", click_button("Start Migration")), true);
    const std::string dialog_text =
        "return document.querySelector('[data-testid=migration-dialog]')?.innerText ?? null;";
    ASSERT_TRUE(
        run.eval_until("main",
                       "const t = document.querySelector('[data-testid=run-counts]')?.textContent;"
                       "return !!t && Number(t.split(' / ')[0]) > 20;"))
        << run.eval("main", dialog_text).dump() << run.standard_error();
    shot(run, "migration-dialog-running.png");
    ASSERT_TRUE(run.eval_until("main", outcome_is("success"), 120s)) << run.standard_error();
    ASSERT_EQ(run.eval("main", click_button("Save Log")), true);
    fs::path downloaded;
    for (int i = 0; i < 100 && downloaded.empty(); ++i) {
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(home, ec)) {
        if (std::regex_match(e.path().filename().string(),
                             std::regex(R"(Migration_Log_\d{13}\.txt)"))) {
          downloaded = e.path();
        }
      }
      if (downloaded.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(downloaded.empty()) << "the log was downloaded";
    // The web view may still be writing it.
    std::string log;
    for (int i = 0; i < 100; ++i) {
      log = read_file(downloaded);
      if (log.find("Demonstration: nothing was migrated (") != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(log.find("Connecting to gmail as me@gmail.example"), std::string::npos) << log;
    EXPECT_NE(log.find("Demonstration: nothing was migrated ("), std::string::npos) << log;
    EXPECT_EQ(log.find(password), std::string::npos);
    // Nothing beside the user's archive once the run has ended.
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(files)) beside.insert(e.path().filename());
    EXPECT_EQ(beside, (std::set<std::string>{"mailbox.pst", "engine-input.txt"}));
    run.eval("main", "window.__QM__.invoke('window|close'); return true;");
    EXPECT_EQ(run.wait_exit(), 0);
  }
  // The password reached the engine, and nothing else: not the keyring, not
  // what the web view keeps, not the log.
  EXPECT_NE(read_file(record).find("\"AuthPassword\":\"" + password + "\""), std::string::npos);
  EXPECT_FALSE(file_holds(data, password)) << "web storage holds no password";
  EXPECT_FALSE(file_holds(home, password)) << "no downloaded log or other file holds it";
  FILE* p =
      popen("secret-tool lookup application com.kestrova.quillmere key auth_gmail_password", "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  EXPECT_EQ(std::string(buf, n), "") << "the keyring holds no password";

  // A restart restores the sign-in without its password: the form asks for
  // it with the address kept, claims no sign-in and offers no start.
  ProgramRun again(ProgramRun::Options{data});
  open_inbox(again, files + "/mailbox.pst");
  ASSERT_EQ(again.eval("main", click_button("Migrate")), true);
  choose_target(again, "Gmail");
  ASSERT_TRUE(again.eval_until("main",
                               "return document.querySelector('[data-testid=run-notice]')"
                               "?.textContent.startsWith('Enter the password') ?? false"))
      << again
             .eval("main",
                   "return document.querySelector('[data-testid=migration-dialog]')?.innerText;")
             .dump();
  EXPECT_EQ(again.eval("main",
                       "return [!!document.querySelector('[data-testid=signed-in-row]'),"
                       " document.querySelector('[data-testid=field-email]')?.value,"
                       " document.querySelector('[data-testid=field-password]')?.value,"
                       " [...document.querySelectorAll('button')]"
                       ".some(b => b.textContent.trim() === 'Start Migration')];"),
            json::array({false, "me@gmail.example", "", false}));
  EXPECT_EQ(requests_of(record, "export-gmail").size(), 1u);
}

// Starts an export to `dest` and waits until it is part done; the engine's
// process id.
int export_part_way(ProgramRun& run, const std::string& archive, const std::string& dest) {
  EXPECT_NO_FATAL_FAILURE(open_export(run, archive, dest));
  EXPECT_EQ(run.eval("main", click_button("Start Export")), true);
  EXPECT_TRUE(run.eval_until(
      "main",
      "const t = document.querySelector('[data-testid=run-counts]')?.textContent;"
      "if (!t) return false; const [d, n] = t.split(' / ').map(Number); return d > 50 && d < n;"))
      << run.standard_error();
  const auto engines = children_named(run.pid(), "qm-pst");
  EXPECT_EQ(engines.size(), 1u);
  return engines.empty() ? -1 : engines.front();
}

// How the program is ended during a run, and the exit status it ends with.
struct Ending {
  const char* name;
  int exit_status;
};

class RunEndingTest : public RunsTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(RunEndingTest, TheEngineEndsWithTheProgramAndTheRunResumesAfterTheNextStart) {
  const std::string dest = files + "/export";
  const std::string items = engine_state + "/exported-items.pst.txt";
  int engine = -1;
  {
    ProgramRun run(ProgramRun::Options{data});
    engine = export_part_way(run, files + "/mailbox.pst", dest);
    ASSERT_GT(engine, 0);
    const std::string how = GetParam().name;
    if (how == "quit") {
      // The title bar's close, then the confirmation, which names the run.
      ASSERT_EQ(
          run.eval("main", "document.querySelector('[aria-label=Close]').click(); return true;"),
          true);
      ASSERT_TRUE(
          run.eval_until("main", "return !!document.querySelector('[data-testid=quit-text]')"));
      EXPECT_EQ(run.eval("main", text_of("quit-text"))
                    .get<std::string>()
                    .rfind("The export is still running. Quitting pauses it", 0),
                0u);
      shot(run, "quit-dialog-during-a-run.png");
      ASSERT_EQ(run.eval("main", click_button("Quit")), true);
    } else {
      ASSERT_EQ(::kill(run.pid(), how == "SIGTERM" ? SIGTERM : SIGKILL), 0);
    }
    EXPECT_EQ(run.wait_exit(), GetParam().exit_status);
  }
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = !still_runs(engine);
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone) << "the engine outlived the program";
  // Nothing writes to the destination any more, and its history is there.
  const auto done = lines_of(items).size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lines_of(items).size(), done);
  EXPECT_GT(done, 0u);
  ASSERT_TRUE(fs::exists(dest + "/.incremental_export_history.log"));

  // The next start finds the unfinished export and finishes it, each item once.
  ProgramRun again(ProgramRun::Options{data});
  ASSERT_NO_FATAL_FAILURE(open_export(again, files + "/mailbox.pst", dest));
  ASSERT_EQ(again.eval("main", click_button("Start Export")), true);
  ASSERT_TRUE(
      again.eval_until("main", "return !!document.querySelector('[data-testid=incomplete-row]')"));
  ASSERT_EQ(again.eval("main", click_button("Resume Export")), true);
  ASSERT_TRUE(again.eval_until("main", outcome_is("success"), 120s)) << again.standard_error();
  const auto all = lines_of(items);
  EXPECT_GT(all.size(), done);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size())
      << "no item exported twice";
  EXPECT_FALSE(fs::exists(dest + "/.incremental_export_history.log"));
}

INSTANTIATE_TEST_SUITE_P(Endings, RunEndingTest,
                         ::testing::Values(Ending{"quit", 0}, Ending{"SIGTERM", 128 + SIGTERM},
                                           Ending{"SIGKILL", 128 + SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::testing
