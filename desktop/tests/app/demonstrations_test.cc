// What a user does in the real program under Xvfb with the protocol test
// engine, driven by real pointer input where the pointer decides: quick
// folder switches that lose no row, an export to the default destination,
// and each dialog in a failure state, shot from the screen into the artifact
// folder.
#include "command_output.h"
#include "page_scripts.h"
#include "program_fixture.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class DemonstrationsTest : public ProgramFixture {};

struct FolderRow {
  int x = 0;
  int y = 0;
  long count = 0;
};

// The folder rows by name: the middle of each on the page and its item count.
std::map<std::string, FolderRow> folder_rows(ProgramRun& run) {
  const json rows =
      run.eval("main",
               "return [...document.querySelectorAll('[data-testid=folder-row]')].map(r => {"
               " const b = r.getBoundingClientRect(); const c = r.children[1];"
               " return [r.firstElementChild.textContent, Math.round(b.left + b.width / 2),"
               " Math.round(b.top + b.height / 2), c ? Number(c.textContent) : 0]; });");
  std::map<std::string, FolderRow> out;
  if (!rows.is_array()) return out;
  for (const auto& r : rows) {
    out[r[0].get<std::string>()] = {r[1].get<int>(), r[2].get<int>(), r[3].get<long>()};
  }
  return out;
}

// Twelve folders clicked with the real pointer, 80 ms apart, while the
// listings of the earlier ones still run: the folder clicked last shows all
// of its first page, and nothing that arrives later takes a row away.
TEST_F(DemonstrationsTest, TwelveQuickFolderSwitchesByPointerLoseNoRow) {
  ProgramRun run(options());
  ASSERT_NO_FATAL_FAILURE(show_archive(run, files + "/mailbox.pst", "Deleted Items"));
  ASSERT_EQ(run.eval("main", "return window.devicePixelRatio"), 1);
  const auto rows = folder_rows(run);
  const long long xid = main_xid(run);
  ASSERT_NE(xid, 0);

  const std::vector<std::vector<std::string>> rounds = {
      {"Sent Items", "Inbox", "Calendar", "Contacts", "Inbox", "Tasks", "Journal", "Sent Items",
       "Notes", "Receipts", "Calendar", "Inbox"},
      {"Inbox", "Sent Items", "Contacts", "Inbox", "Tasks", "Receipts", "Inbox", "Calendar",
       "Journal", "Inbox", "Notes", "Sent Items"},
      {"Calendar", "Inbox", "Inbox", "Sent Items", "Inbox", "Receipts", "Contacts", "Inbox",
       "Tasks", "Sent Items", "Inbox", "Receipts"},
  };
  std::size_t listings_before = requests_of(record, "list-messages").size();
  // What the list shows, and the listings the engine was sent since `from`.
  const std::string state =
      "return [document.querySelector('[data-testid=list-title]')?.textContent,"
      " document.querySelector('[data-testid=list-count]')?.textContent,"
      " [...document.querySelectorAll('[data-testid=folder-row]')].filter(r =>"
      " r.dataset.selected === 'true').map(r => r.firstElementChild.textContent)]";
  std::map<std::string, std::string> names;
  {
    const json ids = run.eval("main",
                              "return [...document.querySelectorAll('[data-testid=folder-row]')]"
                              ".map(r => [r.dataset.folderId, r.firstElementChild.textContent])");
    for (const auto& p : ids) names[p[0].get<std::string>()] = p[1].get<std::string>();
  }
  const auto listings_since = [&](std::size_t from) {
    const auto all = requests_of(record, "list-messages");
    std::string out;
    for (std::size_t i = from; i < all.size(); ++i) {
      out += names[all[i].value("FolderName", "")] + "@" +
             std::to_string(all[i].value("Skip", -1)) + " ";
    }
    return out;
  };
  // The clicks the page hears, by the row they land on, and when the last
  // was heard (ms since the epoch); the buttons, for a click half heard.
  ASSERT_EQ(run.eval("main",
                     "window.__qmClicks = []; window.__qmButtons = []; window.__qmHeardAt = 0;"
                     " const rowOf = e => { const r = e.target.closest('[data-testid=folder-row]');"
                     " return r ? r.firstElementChild.textContent : e.target.tagName; };"
                     " document.addEventListener('click', e => { window.__qmClicks.push(rowOf(e));"
                     " window.__qmHeardAt = Date.now(); }, true);"
                     " for (const t of ['mousedown', 'mouseup']) document.addEventListener(t, e =>"
                     " window.__qmButtons.push(t.slice(5) + ' ' + rowOf(e)), true); return true;"),
            true);
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::string heard =
      "const c = window.__qmClicks.join(', ') + ' (buttons: ' + window.__qmButtons.join(', ')"
      " + ')'; window.__qmClicks = []; window.__qmButtons = []; return c;";
  // Every change of the list's header the page draws, with the time since
  // the round began: a row lost for a moment shows here.
  ASSERT_EQ(run.eval("main",
                     "window.__qmHeader = []; window.__qmT0 = performance.now();"
                     " const head = () => [document.querySelector('[data-testid=list-title]')"
                     "?.textContent, document.querySelector('[data-testid=list-count]')"
                     "?.textContent].join(' | ');"
                     " let last = head(); window.__qmHeaderWatch = new MutationObserver(() => { "
                     "const h = head();"
                     " if (h !== last) { last = h; window.__qmHeader.push(Math.round("
                     "performance.now() - window.__qmT0) + 'ms ' + h); } });"
                     " window.__qmHeaderWatch.observe(document.body, {subtree: true,"
                     " childList: true, characterData: true}); return true;"),
            true);
  const std::string headers =
      "const h = window.__qmHeader.join('; '); window.__qmHeader = [];"
      " window.__qmT0 = performance.now(); return h;";
  for (const auto& clicks : rounds) {
    std::string cmd = "xdotool";
    for (const auto& name : clicks) {
      ASSERT_EQ(rows.count(name), 1u) << name;
      const FolderRow& r = rows.at(name);
      cmd += " mousemove --window " + std::to_string(xid) + " " + std::to_string(r.x) + " " +
             std::to_string(r.y) + " click 1 sleep 0.08";
    }
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const long long sent_at = now_ms();
    // On a loaded machine the window hears pointer input late, tens of
    // seconds after it was sent: what the list shows is judged once the page
    // has heard every click, not while some are still on their way.
    const std::string all_heard =
        "return window.__qmClicks.length >= " + std::to_string(clicks.size());
    ASSERT_TRUE(run.eval_until("main", all_heard, 180s))
        << "the page heard only: " << run.eval("main", heard);
    const long long heard_at = run.eval("main", "return window.__qmHeardAt").get<long long>();
    std::string sent_names;
    for (const auto& name : clicks) sent_names += (sent_names.empty() ? "" : ", ") + name;
    ASSERT_EQ(run.eval("main", "return window.__qmClicks.join(', ')"), json(sent_names));
    const std::string last = clicks.back();
    const long want = std::min(rows.at(last).count, 500L);
    ASSERT_GT(want, 0);
    const std::string shown =
        "return document.querySelector('[data-testid=list-title]')?.textContent === " +
        json(last).dump() +
        " && document.querySelector('[data-testid=list-count]')?.textContent === '" +
        std::to_string(want) + " Items'";
    EXPECT_TRUE(run.eval_until("main", shown, 30s))
        << last << ": " << run.eval("main", state).dump() << "; clicks the page heard so far: "
        << run.eval("main", "return window.__qmClicks.join(', ')")
        << "; the list's header drawn: " << run.eval("main", "return window.__qmHeader.join('; ')");
    // Whatever was still on its way has arrived by now and took nothing away.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(run.eval("main", shown), true)
        << last << ": " << run.eval("main", state).dump()
        << "; listings of this round: " << listings_since(listings_before)
        << "; clicks the page heard: " << run.eval("main", heard)
        << "; the list's header drawn: " << run.eval("main", headers).dump();
    if (HasFailure()) screenshot(run, "folder-switches-failed.png");
    run.eval("main", heard);
    run.eval("main", headers);
    EXPECT_EQ(run.eval("main",
                       "return document.querySelectorAll('[data-testid=message-row]').length > 0 "
                       "&& [...document.querySelectorAll('[data-testid=folder-row]')].find(r => "
                       "r.dataset.selected === 'true')?.firstElementChild.textContent"),
              json(last));
    const std::size_t listings = requests_of(record, "list-messages").size();
    std::cout << "[ demo     ] 12 clicks ending on " << last << ": " << want << " rows shown, "
              << (listings - listings_before) << " listings sent; the page heard the last click "
              << std::max(0LL, heard_at - sent_at) << " ms after it was sent\n";
    listings_before = listings;
  }
  screenshot(run, "folder-switches.png");
}

// The export dialog offers the Desktop folder of the user's own folders
// (here the XDG Desktop folder of the test's home) joined with "QM-export"
// by the platform's separator, and an export started with it lands there.
TEST_F(DemonstrationsTest, AnExportToTheDefaultDestinationLandsInTheDesktopFolder) {
  ProgramRun run(options());
  ASSERT_NO_FATAL_FAILURE(open_inbox(run, files + "/mailbox.pst"));
  ASSERT_EQ(run.eval("main", click_button("Convert")), true);
  ASSERT_TRUE(run.eval_until("main",
                             "return document.querySelector('[data-testid=export-destination]')"
                             "?.value.endsWith('QM-export')"))
      << run.eval("main",
                  "return document.querySelector('[data-testid=export-destination]')?.value")
             .dump();
  const std::string want = home + "/Desktop/QM-export";
  EXPECT_EQ(
      run.eval("main", "return document.querySelector('[data-testid=export-destination]').value"),
      want);
  ASSERT_EQ(run.eval("main", click_button("Start Export")), true);
  ASSERT_TRUE(run.eval_until("main", outcome_is("success"), 120s))
      << run.eval("main", text_of("run-outcome")).dump() << run.standard_error();
  screenshot(run, "export-default-destination-done.png");

  EXPECT_TRUE(fs::is_directory(want));
  EXPECT_TRUE(fs::exists(engine_state + "/exported-items.pst.txt"));
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    EXPECT_EQ(e.path().filename().string().find('\\'), std::string::npos) << e.path();
  }
  const auto exports = requests_of(record, "export-pst");
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0]["SavePath"], want);
}

// ---- each dialog in a failure state, shot to the artifact folder ----

TEST_F(DemonstrationsTest, ShotOfAnExportThatFailed) {
  ProgramRun run(options());
  // A folder cannot be made under a file.
  std::ofstream(files + "/blocker") << "a file";
  ASSERT_NO_FATAL_FAILURE(open_export(run, files + "/mailbox.pst", files + "/blocker/export"));
  ASSERT_EQ(run.eval("main", click_button("Start Export")), true);
  ASSERT_TRUE(run.eval_until("main", outcome_is("failed"), 60s)) << run.standard_error();
  const json text = run.eval("main", text_of("run-outcome"));
  EXPECT_NE(text.dump().find("cannot create the destination folder"), std::string::npos) << text;
  screenshot(run, "export-failed.png");
}

TEST_F(DemonstrationsTest, ShotOfAMigrationWhoseSignInTheServerRefused) {
  ProgramRun run(options({{"QM_ENGINE_PASSWORD", "the-right-one"}}));
  ASSERT_NO_FATAL_FAILURE(open_inbox(run, files + "/mailbox.pst"));
  ASSERT_EQ(run.eval("main", click_button("Migrate")), true);
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=migration-dialog]')"));
  ASSERT_NO_FATAL_FAILURE(choose_target(run, "Gmail"));
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=field-email]')"));
  ASSERT_EQ(run.eval("main", set_field("[data-testid=field-email]", "me@gmail.example")), true);
  ASSERT_EQ(run.eval("main", set_field("[data-testid=field-password]", "a-wrong-one")), true);
  ASSERT_EQ(run.eval("main", click_button("Authenticate")), true);
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=signed-in-row]')"));
  ASSERT_EQ(run.eval("main", click_button("Start Migration")), true);
  ASSERT_TRUE(run.eval_until("main", outcome_is("failed"), 60s))
      << run.eval("main", text_of("migration-dialog")).dump() << run.standard_error();
  const json text = run.eval("main", text_of("run-outcome"));
  EXPECT_NE(text.dump().find("wrong password"), std::string::npos) << text;
  screenshot(run, "migration-failed.png");
}

TEST_F(DemonstrationsTest, ShotOfAMigrationWhoseThunderbirdProfilesCannotBeRead) {
  ProgramRun run(options({{"QM_ENGINE_THUNDERBIRD", "error"}}));
  ASSERT_NO_FATAL_FAILURE(open_inbox(run, files + "/mailbox.pst"));
  ASSERT_EQ(run.eval("main", click_button("Migrate")), true);
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=migration-dialog]')"));
  ASSERT_NO_FATAL_FAILURE(choose_target(run, "Thunderbird"));
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=profiles-failed]')"))
      << run.eval("main", text_of("migration-dialog")).dump();
  screenshot(run, "migration-thunderbird-profiles-failed.png");
}

TEST_F(DemonstrationsTest, ShotOfAnAttachmentPreviewThatFailed) {
  ProgramRun run(options({{"QM_ENGINE_PREVIEW", "error"}}));
  ASSERT_NO_FATAL_FAILURE(open_inbox(run, files + "/mailbox.pst"));
  ASSERT_EQ(run.eval("main", click_row("folder-row", "Receipts")), true);
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=message-row]')"));
  ASSERT_EQ(run.eval("main", click_row("message-row", "Your receipt")), true);
  ASSERT_TRUE(
      run.eval_until("main",
                     "return document.querySelector('[data-testid=reader-subject]')?.textContent "
                     "=== 'Your receipt'"));
  ASSERT_EQ(
      run.eval("main",
               "document.querySelector('[data-testid=attachments-toggle]').click(); return true;"),
      true);
  ASSERT_TRUE(run.eval_until(
      "main",
      "return !!document.querySelector('[data-testid=attachments-table] tbody tr button')"));
  ASSERT_EQ(run.eval("main",
                     "document.querySelector('[data-testid=attachments-table] tbody tr button')"
                     ".click(); return true;"),
            true);
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=preview-error]')"))
      << run.eval("main", text_of("preview-dialog")).dump();
  const json text = run.eval("main", text_of("preview-error"));
  EXPECT_NE(text.dump().find("its data is damaged"), std::string::npos) << text;
  screenshot(run, "attachment-preview-failed.png");
}

TEST_F(DemonstrationsTest, ShotOfAnImportOfAFileThatIsNoArchive) {
  std::ofstream(files + "/unreadable.pst") << "no archive";
  ProgramRun run(options());
  ASSERT_TRUE(run.wait_event("main", "shown")) << run.standard_error();
  ASSERT_TRUE(run.wait_event("splashscreen", "closed"));
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=main-window]')"));
  ASSERT_EQ(run.eval("main", click_button("Import")), true);
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=import-dialog]')"));
  ASSERT_EQ(
      run.eval("main", "setTimeout(() => {" + click_button("Add File") + "}, 0); return true;"),
      true);
  ASSERT_NO_FATAL_FAILURE(type_into_dialog("Open", files + "/unreadable.pst"));
  ASSERT_TRUE(
      run.eval_until("main",
                     "return document.querySelector('[data-testid=archive-row]')?.dataset.status "
                     "=== 'failed'"))
      << run.eval("main",
                  "return [...document.querySelectorAll('[data-testid=archive-row]')]"
                  ".map(r => [r.textContent, r.dataset.status])")
             .dump()
      << "; engine input: " << read_file(record);
  // The import table names the file and says why it failed.
  const std::string reason = "Import failed: Not an Outlook data file: ";
  const std::string said = run.eval("main", text_of("import-row-failure")).dump();
  EXPECT_EQ(said.rfind("\"" + reason, 0), 0u) << said;
  screenshot(run, "import-bad-file.png");
  ASSERT_EQ(run.eval("main", click_button("Done")), true);
  // The row keeps the file's name, whole, and gives the engine's reason.
  const std::string title =
      run.eval("main", "return document.querySelector('[data-testid=archive-row]').title");
  EXPECT_EQ(title.rfind("unreadable.pst\n" + reason, 0), 0u) << title;
  // Whole to the fraction of a pixel: the web view cuts a text with an
  // ellipsis that its box is narrower than by any amount (which the
  // whole pixels of scrollWidth and clientWidth do not show).
  const json name = run.eval("main",
                             "const n = document.querySelector('[data-testid=archive-name]');"
                             " const text = document.createRange(); text.selectNodeContents(n);"
                             " return [n.textContent, text.getBoundingClientRect().width,"
                             " n.getBoundingClientRect().width]");
  ASSERT_TRUE(name.is_array()) << name;
  EXPECT_EQ(name[0], "unreadable.pst");
  EXPECT_LE(name[1].get<double>(), name[2].get<double>()) << "the name is cut: " << name;
  const std::string mark =
      run.eval("main", "return document.querySelector('[data-testid=import-failure]').title");
  EXPECT_EQ(mark.rfind(reason, 0), 0u) << mark;
  screenshot(run, "import-bad-file-main.png");

  // A click on the mark, with the real pointer, shows the reason in a
  // message box of the program, shot with the screen around it, and OK
  // closes it.
  const json at = run.eval("main",
                           "const b = document.querySelector('[data-testid=import-failure]')"
                           ".getBoundingClientRect(); return [Math.round(b.left + b.width / 2),"
                           " Math.round(b.top + b.height / 2)]");
  ASSERT_TRUE(at.is_array()) << at;
  // The program's visible windows: one more is its message box.
  const std::string windows = "xdotool search --onlyvisible --pid " + std::to_string(run.pid());
  const std::string before = command_output(windows);
  std::string box;
  const auto box_shown = [&] {
    std::istringstream now(command_output(windows));
    box.clear();
    for (std::string id; std::getline(now, id);) {
      if (before.find(id + "\n") == std::string::npos) box = id;
    }
    return !box.empty();
  };
  const std::string click = "xdotool mousemove --window " + std::to_string(main_xid(run)) + " " +
                            std::to_string(at[0].get<int>()) + " " +
                            std::to_string(at[1].get<int>()) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0) << click;
  ASSERT_TRUE(wait_until(box_shown)) << "no message box";
  shoot_window("root", "import-bad-file-reason.png");
  const std::string ok = "xdotool windowfocus --sync " + box + " key --clearmodifiers Return";
  ASSERT_EQ(std::system(ok.c_str()), 0) << ok;
  EXPECT_TRUE(wait_until([&] { return !box_shown(); })) << "the box stayed";
}

}  // namespace
}  // namespace qm::testing
