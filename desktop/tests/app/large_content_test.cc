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
#include "large_items.h"

#include "page_scripts.h"
#include "program_run.h"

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
    const std::string failed = qm::testing::import_inbox(run, files + "/" + file, items);
    ASSERT_EQ(failed, "") << run.standard_error().substr(0, 4000);
  }

  // Runs `action` (a script) while watching frames until `shown` holds.
  static Figure watch(ProgramRun& run, const std::string& what, const std::string& action,
                      const std::string& shown) {
    const Frames f = watch_frames(run, action, shown, 180s);
    if (!f.shown) {
      ADD_FAILURE() << what << ": " << f.failure << run.standard_error().substr(0, 4000);
      return {};
    }
    std::printf("%s: longest frame %.0f ms, shown after %.0f ms\n", what.c_str(), f.longest_ms,
                f.shown_ms);
    return {f.longest_ms, f.shown_ms};
  }
  static Figure watch(ProgramRun& run, const std::string& what, const ItemView& view) {
    return watch(run, what, view.open, view.shown);
  }

  // Imports the large bodies' archive, opens the item `subject` until
  // `shown` (a selector) is in the page, and gives the main window's X
  // window for real input; 0 when any of it failed.
  long long open_large_body(ProgramRun& run, const std::string& subject, const std::string& shown) {
    import_inbox(run, "large.pst", 3);
    if (::testing::Test::HasFailure()) return 0;
    if (run.eval("main", click_row("message-row", subject)) != true ||
        !run.eval_until("main", "return !!document.querySelector('" + shown + "')", 180s)) {
      ADD_FAILURE() << subject << " did not show " << shown;
      return 0;
    }
    const json state = run.command({{"op", "state"}});
    for (const auto& w : state["reply"]["windows"])
      if (w["label"] == "main") return static_cast<long long>(w["xid"].get<double>());
    ADD_FAILURE() << "no main window: " << state.dump();
    return 0;
  }

  std::string data;
  std::string files;
};

TEST_F(LargeContentTest, LargeTextsOfEveryKindShowWithoutHoldingTheWindow) {
  ProgramRun run(ProgramRun::Options{data});
  ASSERT_NO_FATAL_FAILURE(import_inbox(run, "huge.pst", 8));

  const Figure subject = watch(run, "a 5 MB subject, sender and recipients", huge_subject_view());
  EXPECT_LT(subject.longest_ms, kHangMs);

  ASSERT_EQ(open_attachments(run, "Text attachment of 50 MB"), "");
  const Figure preview = watch(run, "a 50 MB text attachment's preview", text_preview_view());
  EXPECT_LT(preview.longest_ms, kHangMs);
  // It shows from its first line and scrolls.
  EXPECT_TRUE(run.eval_until(
      "main",
      "const el = document.querySelector('[data-testid=preview-text]');"
      "el.scrollTop += el.clientHeight; const b = el.querySelector('[data-index=\"0\"]');"
      "return el.scrollTop > 0 && (!b || b.textContent.startsWith('line 0 '));"));
  ASSERT_TRUE(close_preview(run));

  const Figure picture = watch(run, "a mail of one 20 MB inline picture", inline_picture_view());
  EXPECT_LT(picture.longest_ms, kHangMs);

  // Newsletters shown formatted (asked for where they show as text): how
  // long drawing the document holds the window, by size.
  for (const char* kb : {"300", "1000", "2000", "4000", "8000"}) {
    const std::string subject_text = std::string("Newsletter of ") + kb + " KB";
    const ItemView formatted = newsletter_view(kb);
    const std::string notice = newsletter_notice(kb);
    const Figure opened =
        watch(run, subject_text, formatted.open, notice + " || " + formatted.shown);
    const bool as_text = run.eval("main", "return " + notice) == true;
    if (as_text) {
      watch(run, subject_text + ", shown formatted when asked", kShowFormatted, formatted.shown);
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
  const long long xid =
      open_large_body(run, "Plain body of 50 MB", "[data-testid=reader-body][data-blocks]");
  ASSERT_NE(xid, 0);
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

// A text taller than the browser lets an element be shows a window of its
// blocks at a time; the scroll bar that the page draws for it spans the
// whole text here too: the box's own bar is hidden, and one drag of the
// thumb with the pointer takes the text to its last line.
TEST_F(LargeContentTest, OneDragOfATallTextsBarTakesItToItsEnd) {
  ProgramRun run(ProgramRun::Options{data});
  const long long xid =
      open_large_body(run, "Plain body of 2,000,000 lines", "[data-testid=text-bar-thumb]");
  ASSERT_NE(xid, 0);
  EXPECT_EQ(run.eval("main",
                     "const el = document.querySelector('[data-testid=reader-body]');"
                     "return el.offsetWidth - el.clientWidth;"),
            0);
  const json at = run.eval(
      "main",
      "const r = document.querySelector('[data-testid=text-bar-thumb]').getBoundingClientRect();"
      "const t = document.querySelector('[data-testid=text-bar]').getBoundingClientRect();"
      "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2), "
      "Math.round(t.bottom + 40)];");
  ASSERT_TRUE(at.is_array()) << at.dump();
  const int x = at[0].get<int>();
  const int from = at[1].get<int>();
  const int to = at[2].get<int>();
  const std::string window = " --window " + std::to_string(xid) + " " + std::to_string(x) + " ";
  std::string drag = "xdotool mousemove --sync" + window + std::to_string(from) +
                     " sleep 0.3 mousedown 1 sleep 0.2";
  for (int k = 1; k <= 5; ++k)
    drag += " mousemove" + window + std::to_string(from + (to - from) * k / 5) + " sleep 0.2";
  drag += " mouseup 1";
  ASSERT_EQ(std::system(drag.c_str()), 0) << drag;
  const std::string at_end =
      "const el = document.querySelector('[data-testid=reader-body]');"
      "const last = el.querySelector(`[data-index=\"${+el.dataset.blocks - 1}\"]`);"
      "return el.scrollHeight - el.scrollTop - el.clientHeight < 2 && !!last && "
      "last.textContent.trimEnd().endsWith('\\n1999999');";
  EXPECT_TRUE(run.eval_until("main", at_end, 60s));
}

TEST_F(LargeContentTest, TwentyBodiesOf50MBInARowGiveTheirMemoryBack) {
  ProgramRun run(ProgramRun::Options{data});
  ASSERT_NO_FATAL_FAILURE(import_inbox(run, "large.pst", 3));
  long after_two = 0;
  for (int i = 0; i < 20; ++i) {
    const ItemView body =
        large_body_view(i % 2 == 0 ? "Plain body of 50 MB" : "HTML body of 50 MB");
    ASSERT_EQ(run.eval("main", body.open), true);
    ASSERT_TRUE(run.eval_until("main", "return " + body.shown, 180s)) << i;
    if (i == 1) after_two = web_memory_kib(run.pid());
  }
  // The web process's collector frees the bodies it no longer reaches only
  // when the page next allocates: an idle page held 1.2 GB for minutes, and
  // gave it back within seconds of asking for memory. So the check asks
  // (kAskForMemory) until the memory is under the bound, up to a guard that
  // no load explains. A reader that kept every body (eighteen more of 50 MB) never
  // gets under it.
  const long bound = after_two * 2 + 256 * 1024;
  const long at_once = web_memory_kib(run.pid());
  long after_twenty = at_once;
  const auto waited_from = std::chrono::steady_clock::now();
  while (after_twenty >= bound && std::chrono::steady_clock::now() - waited_from < 180s) {
    ASSERT_EQ(run.eval("main", kAskForMemory), true);
    std::this_thread::sleep_for(1s);
    after_twenty = web_memory_kib(run.pid());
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
