// What the window says about the engine's work in the real program under
// Xvfb with the protocol test engine: a Thunderbird profile listing whose
// engine dies by itself, a date filter ticked without dates, a folder
// clicked while an export holds the engine, and a paused migration that
// another account would resume. Each state is shot from the screen into the
// artifact folder.
#include "page_scripts.h"
#include "program_fixture.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class RunStatesTest : public ProgramFixture {};

// JavaScript that notes in window[`flag`] whether an element of `testid`
// is ever added to the page from now on.
std::string watch_for(const std::string& testid, const std::string& flag) {
  const std::string sel = json("[data-testid=" + testid + "]").dump();
  return "window." + flag + " = !!document.querySelector(" + sel +
         "); new MutationObserver(records => { for (const r of records) for (const n of"
         " r.addedNodes) if (n.nodeType === 1 && (n.matches(" +
         sel + ") || n.querySelector(" + sel + "))) window." + flag +
         " = true; }).observe(document.body, {subtree: true, childList: true}); return true;";
}

// The item count of the folder row named `name`, -1 when there is none.
long folder_count(ProgramRun& run, const std::string& name) {
  const json n = run.eval(
      "main",
      "const r = [...document.querySelectorAll('[data-testid=folder-row]')].find(r =>"
      " r.firstElementChild.textContent === " +
          json(name).dump() + "); return r ? Number(r.children[1]?.textContent ?? 0) : -1;");
  return n.is_number() ? n.get<long>() : -1;
}

// Signs the migration dialog in to `target` with an address and a password,
// as the form's manual sign-in.
void sign_in_manually(ProgramRun& run, const std::string& target, const std::string& address) {
  ASSERT_NO_FATAL_FAILURE(choose_target(run, target));
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=field-email]')"));
  ASSERT_EQ(run.eval("main", set_field("[data-testid=field-email]", address)), true);
  ASSERT_EQ(run.eval("main", set_field("[data-testid=field-password]", "an-app-password")), true);
  ASSERT_EQ(run.eval("main", click_button("Authenticate")), true);
  ASSERT_TRUE(
      run.eval_until("main",
                     "return document.querySelector('[data-testid=signed-in-row]')?.textContent"
                     ".includes(" +
                         json(address).dump() + ") ?? false"));
}

// An engine that ends by itself while it lists the Thunderbird profiles.
struct Death {
  const char* mode;  // QM_ENGINE_THUNDERBIRD
  bool listed;       // whether the profiles are listed in the end
};

void PrintTo(const Death& death, std::ostream* out) { *out << death.mode; }

class ThunderbirdListingTest : public RunStatesTest, public ::testing::WithParamInterface<Death> {};

// The listing is asked again on a new engine: an engine that died once
// lists the profiles the second time; one that dies every time leaves the
// form saying the listing failed, with Try Again, which asks again. Neither
// is ever read as an empty listing.
TEST_P(ThunderbirdListingTest, AListingWhoseEngineDiedIsAskedAgainAndNeverReadAsEmpty) {
  const Death death = GetParam();
  ProgramRun run(options({{"QM_ENGINE_THUNDERBIRD", death.mode}}));
  ASSERT_NO_FATAL_FAILURE(open_migration(run, files + "/mailbox.pst"));
  ASSERT_EQ(run.eval("main", watch_for("no-profiles", "__qmNoProfiles")), true);
  ASSERT_NO_FATAL_FAILURE(choose_target(run, "Thunderbird"));
  const std::string shown =
      death.listed ? "[data-testid=thunderbird-profile]" : "[data-testid=profiles-failed]";
  // Whichever the form comes to: what it shows in the end, or a listing
  // read as empty.
  ASSERT_TRUE(run.eval_until(
      "main", "return !!document.querySelector('" + shown + ", [data-testid=no-profiles]')"))
      << run.eval("main", text_of("migration-dialog")).dump() << run.standard_error();
  ASSERT_EQ(run.eval("main", "return !!document.querySelector('" + shown + "')"), true)
      << "the form shows: " << run.eval("main", text_of("migration-dialog")).dump();
  EXPECT_EQ(requests_of(record, "list-thunderbird-profiles").size(), 2u)
      << "asked once more after the engine died";
  EXPECT_TRUE(fs::exists(engine_state + "/thunderbird-listing-died"));
  if (death.listed) {
    EXPECT_EQ(run.eval("main",
                       "return [...document.querySelectorAll('[data-testid=thunderbird-profile] "
                       "option')].map(o => o.textContent.split(' (')[0])"),
              json::array({"default-release", "work"}));
    screenshot(run, "migration-thunderbird-listed-after-engine-died.png");
  } else {
    EXPECT_EQ(run.eval("main",
                       "return document.querySelector('[data-testid=profiles-failed] span')"
                       "?.textContent"),
              "The Thunderbird profiles could not be listed.");
    screenshot(run, "migration-thunderbird-listing-failed.png");
    // Try Again asks again, twice as before, and fails as before.
    ASSERT_EQ(run.eval("main", click_button("Try Again")), true);
    EXPECT_TRUE(
        wait_until([&] { return requests_of(record, "list-thunderbird-profiles").size() >= 4; }));
    EXPECT_TRUE(
        run.eval_until("main", "return !!document.querySelector('[data-testid=profiles-failed]')"));
    EXPECT_EQ(requests_of(record, "list-thunderbird-profiles").size(), 4u);
  }
  EXPECT_EQ(run.eval("main", "return window.__qmNoProfiles"), false)
      << "the form said that no profiles were found";
}

INSTANTIATE_TEST_SUITE_P(Deaths, ThunderbirdListingTest,
                         ::testing::Values(Death{"die-once", true}, Death{"die", false}),
                         [](const auto& info) {
                           std::string name = info.param.mode;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

// "Filter by Date Range" ticked with a date field left empty (which the web
// view draws with today's date): Start is refused with the reason and no
// export reaches the engine; with both dates the request carries them.
TEST_F(RunStatesTest, ADateFilterTickedWithoutBothDatesRefusesTheStart) {
  ProgramRun run(options());
  ASSERT_NO_FATAL_FAILURE(open_export(run, files + "/mailbox.pst", files + "/export"));
  ASSERT_EQ(run.eval("main", click_element("[data-testid=export-date-range]")), true);
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=export-from]')"));
  EXPECT_EQ(run.eval("main",
                     "return ['from', 'to'].map(n => { const f = document.querySelector("
                     "`[data-testid=export-${n}]`); return [f.type, f.value]; })"),
            json::parse(R"([["date", ""], ["date", ""]])"));
  // Each start is refused with its reason: no dates, then the From date only.
  const struct {
    const char* from;
    const char* refusal;
    const char* shot;
  } refused[] = {
      {nullptr, "Enter the From and To dates, or untick Filter by Date Range.",
       "export-date-filter-without-dates.png"},
      {"2024-03-01", "Enter the To date, or untick Filter by Date Range.",
       "export-date-filter-without-to-date.png"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.refusal);
    if (c.from != nullptr)
      ASSERT_EQ(run.eval("main", set_field("[data-testid=export-from]", c.from)), true);
    ASSERT_EQ(run.eval("main", click_button("Start Export")), true);
    // Whichever comes: the refusal, or a run.
    ASSERT_TRUE(run.eval_until(
        "main", "return document.querySelector('[data-testid=run-notice]')?.textContent === " +
                    json(c.refusal).dump() +
                    " || !!document.querySelector('[data-testid=run-progress],"
                    " [data-testid=run-outcome]')"));
    ASSERT_EQ(run.eval("main", text_of("run-notice")), c.refusal)
        << run.eval("main", text_of("export-dialog")).dump();
    screenshot(run, c.shot);
  }

  // Both dates given, the start goes ahead and the request carries them: the
  // engine has read the whole request once the run has ended.
  ASSERT_EQ(run.eval("main", set_field("[data-testid=export-to]", "2024-06-30")), true);
  EXPECT_TRUE(requests_of(record, "export-pst").empty())
      << "a refused start reached the engine: " << requests_of(record, "export-pst")[0].dump();
  ASSERT_EQ(run.eval("main", click_button("Start Export")), true);
  ASSERT_TRUE(run.eval_until("main", outcome_is("success"), 120s))
      << run.eval("main", text_of("export-dialog")).dump() << run.standard_error();
  const auto exports = requests_of(record, "export-pst");
  ASSERT_EQ(exports.size(), 1u) << "only the start with both dates reached the engine";
  const json query = json::parse(exports[0]["Query"].get<std::string>());
  EXPECT_EQ(query["startDate"], "2024-03-01");
  EXPECT_EQ(query["endDate"], "2024-06-30");
}

// A folder clicked while an export holds the engine: its list says that it
// waits and for which run, never that the folder is empty, and fills once
// the export is paused.
TEST_F(RunStatesTest, AFolderClickedDuringAnExportShowsThatItWaitsForTheExport) {
  // A run long enough to outlast the checks; it is paused at their end.
  ProgramRun run(options({{"QM_ENGINE_ITEM_DELAY_MS", "200"}}));
  ASSERT_NO_FATAL_FAILURE(open_export(run, files + "/mailbox.pst", files + "/export"));
  const long sent_items = folder_count(run, "Sent Items");
  ASSERT_GT(sent_items, 0);
  ASSERT_EQ(run.eval("main", click_button("Start Export")), true);
  ASSERT_TRUE(run.eval_until("main",
                             "const t = document.querySelector('[data-testid=run-counts]')"
                             "?.textContent; return !!t && Number(t.split(' / ')[0]) > 0;"))
      << run.standard_error();
  ASSERT_EQ(run.eval("main", click_element("[aria-label=\"Close dialog\"]")), true);
  ASSERT_TRUE(
      run.eval_until("main", "return !document.querySelector('[data-testid=export-dialog]')"));
  // Every count the list's header draws for Sent Items from now on.
  ASSERT_EQ(run.eval("main",
                     "window.__qmCounts = []; const note = () => {"
                     " if (document.querySelector('[data-testid=list-title]')?.textContent !=="
                     " 'Sent Items') return; const c = document.querySelector("
                     "'[data-testid=list-count]')?.textContent; if (c !== undefined &&"
                     " window.__qmCounts.at(-1) !== c) window.__qmCounts.push(c); };"
                     " new MutationObserver(note).observe(document.body, {subtree: true,"
                     " childList: true, characterData: true}); return true;"),
            true);
  ASSERT_EQ(run.eval("main", click_row("folder-row", "Sent Items")), true);
  const std::string waiting =
      "Waiting for the export: the engine does one job at a time and lists this folder once the "
      "export ends or is paused.";
  ASSERT_TRUE(run.eval_until(
      "main",
      "return document.querySelector('[data-testid=list-count]')?.textContent === "
      "'Waiting...' && document.querySelector('[data-testid=list-waiting]')?.textContent"
      " === " +
          json(waiting).dump()))
      << "the list drew: " << run.eval("main", "return window.__qmCounts").dump();
  screenshot(run, "list-waiting-behind-export.png");

  // Paused, the export lets the listing through.
  ASSERT_EQ(run.eval("main", click_button("Convert")), true);
  ASSERT_TRUE(run.eval_until("main", click_button("Pause")));
  const std::string listed = std::to_string(std::min(sent_items, 500L)) + " Items";
  ASSERT_TRUE(run.eval_until(
      "main", "return document.querySelector('[data-testid=list-count]')?.textContent === " +
                  json(listed).dump() +
                  " && document.querySelectorAll('[data-testid=message-row]').length > 0"))
      << run.eval("main", "return window.__qmCounts").dump();
  // The rows may come in batches, each drawn with its count.
  const json counts = run.eval("main", "return window.__qmCounts");
  ASSERT_TRUE(counts.is_array() && !counts.empty()) << counts;
  EXPECT_EQ(counts.front(), "Waiting...") << counts;
  EXPECT_EQ(counts.back(), listed) << counts;
  EXPECT_EQ(std::count(counts.begin(), counts.end(), json("0 Items")), 0) << counts;
}

// A migration paused into one account names it; a Resume while another
// account of another target is signed in is refused with that name and
// sends nothing; chosen again, the paused account resumes.
TEST_F(RunStatesTest, APausedMigrationNamesItsAccountAndResumesOnlyIntoIt) {
  ProgramRun run(options({{"QM_ENGINE_ITEM_DELAY_MS", "20"}}));
  ASSERT_NO_FATAL_FAILURE(open_migration(run, files + "/mailbox.pst"));
  ASSERT_NO_FATAL_FAILURE(sign_in_manually(run, "Gmail", "me@gmail.example"));
  ASSERT_EQ(run.eval("main", click_button("Start Migration")), true);
  ASSERT_TRUE(run.eval_until("main",
                             "const t = document.querySelector('[data-testid=run-counts]')"
                             "?.textContent; return !!t && Number(t.split(' / ')[0]) > 10;"))
      << run.eval("main", text_of("migration-dialog")).dump() << run.standard_error();
  ASSERT_EQ(run.eval("main", click_button("Pause")), true);
  const std::string account = "Paused run: migration of mailbox.pst into Gmail as me@gmail.example";
  ASSERT_TRUE(run.eval_until("main", shows("run-account", account)))
      << run.eval("main", text_of("migration-dialog")).dump();

  ASSERT_NO_FATAL_FAILURE(sign_in_manually(run, "Zoho", "other@zoho.example"));
  ASSERT_EQ(run.eval("main", click_button("Resume")), true);
  const std::string refusal =
      "The paused migration goes into Gmail as me@gmail.example. Choose that account again to "
      "resume it, or Stop it.";
  ASSERT_TRUE(run.eval_until("main", shows("run-notice", refusal)))
      << run.eval("main", text_of("migration-dialog")).dump();
  EXPECT_EQ(run.eval("main", text_of("run-account")), account);
  screenshot(run, "migration-paused-names-its-account.png");

  ASSERT_NO_FATAL_FAILURE(choose_target(run, "Gmail"));
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=signed-in-row]')"));
  ASSERT_EQ(run.eval("main", click_button("Resume")), true);
  ASSERT_TRUE(wait_until([&] { return requests_of(record, "export-gmail").size() == 2; }))
      << run.eval("main", text_of("migration-dialog")).dump();
  EXPECT_TRUE(requests_of(record, "export-zoho").empty()) << "nothing went to the other account";
  const json resumed = requests_of(record, "export-gmail")[1];
  EXPECT_EQ(resumed["AuthEmail"], "me@gmail.example");
  EXPECT_TRUE(json::parse(resumed["Query"].get<std::string>())["incrementalBackup"].get<bool>());
}

}  // namespace
}  // namespace qm::testing
