// Demonstrations in the real program under Xvfb with large engine texts of
// every kind: a subject, sender, recipients and attachment name of
// megabytes, a 50 MB text attachment's preview, a mail that is one 20 MB
// inline picture and newsletters of 300 KB to 8 MB, each opened while the
// page counts its frames (the longest gap between two requestAnimationFrame
// callbacks until it showed, and the time to shown, are printed); real keys
// (xdotool) scroll a long body to its end; and twenty 50 MB bodies opened in
// a row leave the web process's memory where a few did. The frame gaps are
// shown, not judged: a frame that other work on a shared machine made slow
// fails nothing; only a window that stops for good (kHangMs) fails a test.
// They run with no other test beside them.
#include "program_run.h"

#include "page_scripts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A gap between two frames that no load explains: the window stopped for
// the whole text. Before these texts were bounded, their frames took 2.5 s
// (a 5 MB subject) to 121 s (a 50 MB text attachment); with the machine to
// itself none takes 400 ms. The printed gaps show a stall short of this.
constexpr double kHangMs = 10000;

// Watches the frames from now on until `shown` (a script expression) holds:
// then `arrival` is the longest gap until it did and `shownMs` the time it
// took.
std::string watch_until(const std::string& shown) {
  return "const f = { longest: 0, arrival: null, shownMs: null, last: performance.now() };"
         "f.start = f.last; window.__qmFrames = f;"
         "const tick = () => { const now = performance.now();"
         "  f.longest = Math.max(f.longest, now - f.last); f.last = now;"
         "  if (f.arrival === null && (" +
         shown +
         ")) { f.arrival = f.longest; f.shownMs = now - f.start; }"
         "  if (f.arrival === null) requestAnimationFrame(tick); };"
         "requestAnimationFrame(tick); return true;";
}

constexpr const char* kFrameDoc =
    "document.querySelector('iframe[title=\"Email Content\"]')?.contentDocument";

struct Figure {
  double longest_ms = 1e9;
  double shown_ms = 1e9;
};

class LargeContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = make_temp_folder("qm-data");
    files = make_temp_folder("qm-files");
    std::ofstream(files + "/huge.pst") << "not read by the test engine";
    std::ofstream(files + "/large.pst") << "not read by the test engine";
  }
  void TearDown() override {
    fs::remove_all(data);
    fs::remove_all(files);
  }

  void import_inbox(ProgramRun& run, const std::string& file, int items) {
    ASSERT_TRUE(run.wait_event("main", "shown")) << run.standard_error();
    ASSERT_TRUE(
        run.eval_until("main", "return !!document.querySelector('[data-testid=main-window]')"));
    run.command({{"op", "drop"}, {"window", "main"}, {"paths", {files + "/" + file}}});
    ASSERT_TRUE(
        run.eval_until("main",
                       "return document.querySelector('[data-testid=toast]')?.textContent === "
                       "'Successfully imported 1 file!'"));
    ASSERT_EQ(run.eval("main", click_row("folder-row", "Inbox")), true);
    ASSERT_TRUE(run.eval_until("main",
                               "return document.querySelector('[data-testid=list-count]')?."
                               "textContent === '" +
                                   std::to_string(items) + " Items'",
                               180s))
        << run.eval("main",
                    "return document.querySelector('[data-testid=list-count]')?.textContent")
        << run.standard_error().substr(0, 4000);
  }

  // Runs `action` (a script) while watching frames until `shown` holds.
  Figure watch(ProgramRun& run, const std::string& what, const std::string& action,
               const std::string& shown) {
    EXPECT_EQ(run.eval("main", watch_until(shown)), true);
    EXPECT_EQ(run.eval("main", action), true) << what;
    EXPECT_TRUE(run.eval_until("main", "return window.__qmFrames.arrival !== null", 180s))
        << what << run.standard_error();
    const json f = run.eval("main", "return window.__qmFrames");
    if (!f["arrival"].is_number()) {
      ADD_FAILURE() << what << ": " << f.dump();
      return {};
    }
    Figure out{f["arrival"].get<double>(), f["shownMs"].get<double>()};
    std::printf("%s: longest frame %.0f ms, shown after %.0f ms\n", what.c_str(), out.longest_ms,
                out.shown_ms);
    return out;
  }

  long web_memory_kib(ProgramRun& run) {
    long kib = 0;
    for (int pid : web_processes(run.pid())) kib += resident_kib(pid);
    return kib;
  }

  std::string data;
  std::string files;
};

TEST_F(LargeContentTest, LargeTextsOfEveryKindShowWithoutHoldingTheWindow) {
  ProgramRun run(ProgramRun::Options{data});
  ASSERT_NO_FATAL_FAILURE(import_inbox(run, "huge.pst", 8));

  const Figure subject = watch(
      run, "a 5 MB subject, sender and recipients", click_row("message-row", "Subject of 5 MB"),
      "document.querySelector('[data-testid=reader-subject][data-blocks]') && "
      "document.querySelector('[data-testid=reader-from]')");
  EXPECT_LT(subject.longest_ms, kHangMs);

  ASSERT_EQ(run.eval("main", click_row("message-row", "Text attachment of 50 MB")), true);
  ASSERT_TRUE(run.eval_until("main",
                             "const t = document.querySelector('[data-testid=attachments-toggle]');"
                             " if (t) t.click(); return !!t;"));
  ASSERT_TRUE(run.eval_until(
      "main", "return !!document.querySelector('[data-testid=attachments-table] button')"));
  const Figure preview = watch(
      run, "a 50 MB text attachment's preview",
      "document.querySelector('[data-testid=attachments-table] button').click(); return true;",
      "document.querySelector('[data-testid=preview-text][data-blocks]')");
  EXPECT_LT(preview.longest_ms, kHangMs);
  // It shows from its first line and scrolls.
  EXPECT_TRUE(run.eval_until(
      "main",
      "const el = document.querySelector('[data-testid=preview-text]');"
      "el.scrollTop += el.clientHeight; const b = el.querySelector('[data-index=\"0\"]');"
      "return el.scrollTop > 0 && (!b || b.textContent.startsWith('line 0 '));"));
  ASSERT_EQ(run.eval("main",
                     "document.querySelector('[data-testid=preview-dialog] "
                     "[aria-label=Close]').click(); return true;"),
            true);

  const Figure picture =
      watch(run, "a mail of one 20 MB inline picture", click_row("message-row", "Inline picture"),
            "document.querySelector('[data-testid=reader-body]')?.textContent.includes('Signed, "
            "the sender')");
  EXPECT_LT(picture.longest_ms, kHangMs);

  // Newsletters shown formatted (asked for where they show as text): how
  // long drawing the document holds the window, by size.
  for (const char* kb : {"300", "1000", "2000", "4000", "8000"}) {
    const std::string subject_text = std::string("Newsletter of ") + kb + " KB";
    const std::string formatted =
        "document.querySelector('[data-testid=reader-subject]')?.textContent === " +
        json(subject_text).dump() + " && " + kFrameDoc +
        "?.body?.textContent.includes('Newsletter end.')";
    const std::string notice =
        "document.querySelector('[data-testid=reader-subject]')?.textContent === " +
        json(subject_text).dump() +
        " && !!document.querySelector('[data-testid=large-html-notice]')";
    const Figure opened = watch(run, subject_text, click_row("message-row", subject_text),
                                notice + " || " + formatted + " === true");
    const bool as_text = run.eval("main", "return " + notice) == true;
    if (as_text) {
      watch(run, subject_text + ", shown formatted when asked",
            "document.querySelector('[data-testid=show-formatted]').click(); return true;",
            formatted + " === true");
    } else {
      EXPECT_LT(opened.longest_ms, kHangMs) << subject_text;
    }
    if (std::string(kb) == "300") {
      EXPECT_FALSE(as_text) << "a 300 KB newsletter shows formatted";
    }
  }
}

TEST_F(LargeContentTest, KeysScrollALongBodyToItsEnd) {
  ProgramRun run(ProgramRun::Options{data});
  ASSERT_NO_FATAL_FAILURE(import_inbox(run, "large.pst", 2));
  ASSERT_EQ(run.eval("main", click_row("message-row", "Plain body of 50 MB")), true);
  ASSERT_TRUE(run.eval_until(
      "main", "return !!document.querySelector('[data-testid=reader-body][data-blocks]')", 180s));
  const json state = run.command({{"op", "state"}});
  long long xid = 0;
  for (const auto& w : state["reply"]["windows"])
    if (w["label"] == "main") xid = static_cast<long long>(w["xid"].get<double>());
  ASSERT_NE(xid, 0) << state.dump();
  const json at = run.eval("main",
                           "const r = document.querySelector('[data-testid=reader-body]')"
                           ".getBoundingClientRect(); return [Math.round(r.x + 60), "
                           "Math.round(r.y + 60)];");
  ASSERT_TRUE(at.is_array()) << at.dump();
  const std::string click = "xdotool mousemove --sync --window " + std::to_string(xid) + " " +
                            std::to_string(at[0].get<int>()) + " " +
                            std::to_string(at[1].get<int>()) + " sleep 0.3 click 1 sleep 0.3";
  ASSERT_EQ(std::system(click.c_str()), 0) << click;
  const std::string end = "xdotool windowfocus --sync " + std::to_string(xid) +
                          " sleep 0.2 key --clearmodifiers End sleep 1";
  ASSERT_EQ(std::system(end.c_str()), 0);
  const std::string at_end =
      "const el = document.querySelector('[data-testid=reader-body]');"
      "return el.scrollHeight - el.scrollTop - el.clientHeight < 2 && "
      "[...el.querySelectorAll('[data-index]')].some((b) => +b.dataset.index === "
      "+el.dataset.blocks - 1);";
  EXPECT_TRUE(run.eval_until("main", at_end, 20s));
  const json top =
      run.eval("main", "return document.querySelector('[data-testid=reader-body]').scrollTop");
  const std::string up = "xdotool windowfocus --sync " + std::to_string(xid) +
                         " sleep 0.2 key --clearmodifiers Page_Up Up sleep 0.5";
  ASSERT_EQ(std::system(up.c_str()), 0);
  const json after =
      run.eval("main", "return document.querySelector('[data-testid=reader-body]').scrollTop");
  ASSERT_TRUE(top.is_number() && after.is_number()) << top << after;
  EXPECT_LT(after.get<double>(), top.get<double>());
  std::printf("End: scrolled to %.0f px; Page Up and Up: to %.0f px\n", top.get<double>(),
              after.get<double>());
}

TEST_F(LargeContentTest, TwentyBodiesOf50MBInARowGiveTheirMemoryBack) {
  ProgramRun run(ProgramRun::Options{data});
  ASSERT_NO_FATAL_FAILURE(import_inbox(run, "large.pst", 2));
  long after_two = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string subject = i % 2 == 0 ? "Plain body of 50 MB" : "HTML body of 50 MB";
    ASSERT_EQ(run.eval("main", click_row("message-row", subject)), true);
    ASSERT_TRUE(run.eval_until(
        "main",
        "return !!document.querySelector('[data-testid=reader-body][data-blocks]') && "
        "document.querySelector('[data-testid=reader-subject]')?.textContent === " +
            json(subject).dump(),
        180s))
        << i;
    if (i == 1) after_two = web_memory_kib(run);
  }
  // The web process's collector frees the bodies it no longer reaches only
  // when the page next allocates: an idle page held 1.2 GB for minutes, and
  // gave it back within seconds of asking for memory. So the check asks
  // (buffers of 16 MB, dropped at once, of which only one page each is
  // touched) until the memory is under the bound, up to a guard that no load
  // explains. A reader that kept every body (eighteen more of 50 MB) never
  // gets under it.
  const long bound = after_two * 2 + 256 * 1024;
  const long at_once = web_memory_kib(run);
  long after_twenty = at_once;
  const auto waited_from = std::chrono::steady_clock::now();
  while (after_twenty >= bound && std::chrono::steady_clock::now() - waited_from < 180s) {
    ASSERT_EQ(run.eval("main",
                       "for (let i = 0; i < 16; ++i) new Uint8Array(new ArrayBuffer(16 << 20))[0] "
                       "= 1; return true;"),
              true);
    std::this_thread::sleep_for(1s);
    after_twenty = web_memory_kib(run);
  }
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - waited_from);
  std::printf(
      "web process memory: after 2 bodies of 50 MB %ld MiB, after 20 %ld MiB, %ld MiB once "
      "the page allocated (%lld s)\n",
      after_two / 1024, at_once / 1024, after_twenty / 1024,
      static_cast<long long>(waited.count()));
  EXPECT_LT(after_twenty, bound);
}

}  // namespace
}  // namespace qm::testing
