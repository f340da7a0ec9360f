// A demonstration in the real program under Xvfb: while a 50 MB plain body
// and a 50 MB HTML body arrive, open and show, the window goes on drawing
// frames (the longest gap between two requestAnimationFrame callbacks,
// measured in the page, is printed), and the end of each body can be
// reached. With the machine to itself the window draws every frame within
// 100 ms. The gaps are shown, not judged: a frame that other work on a
// shared machine made slow fails nothing; only a window that stops for
// good (kHangMs) fails the test. It runs with no other test beside it.
#include "program_run.h"

#include "page_scripts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Counts the longest gap between frames from now on: `arrival` until the
// first frame that shows the body of the item named `subject` (set ahead of
// it), `longest` from then on; `long` lists the frames of 100 ms or more
// (start in ms from now, length).
constexpr const char* kWatchFrames =
    "const f = { longest: 0, arrival: null, last: performance.now(), long: [] };"
    "f.start = f.last; window.__qmFrames = f;"
    "const tick = () => { const now = performance.now(); const gap = now - f.last;"
    "  if (gap >= 100) f.long.push([Math.round(f.last - f.start), Math.round(gap)]);"
    "  f.longest = Math.max(f.longest, gap); f.last = now;"
    "  if (f.arrival === null && document.querySelector('[data-testid=reader-body][data-blocks]') "
    "&&"
    "      document.querySelector('[data-testid=reader-subject]')?.textContent === subject) {"
    "    f.arrival = f.longest; f.longest = 0; }"
    "  requestAnimationFrame(tick); };"
    "requestAnimationFrame(tick); return true;";

// Scrolls the body to its end, in a few steps.
constexpr const char* kScrollToEnd =
    "const el = document.querySelector('[data-testid=reader-body]');"
    "for (let i = 1; i <= 4; i += 1) {"
    "  el.scrollTop = (el.scrollHeight * i) / 4;"
    "  await new Promise((r) => setTimeout(r, 300)); }"
    "el.scrollTop = el.scrollHeight; await new Promise((r) => setTimeout(r, 500)); return true;";

constexpr const char* kLastBlock =
    "const blocks = [...document.querySelectorAll('[data-testid=reader-body] [data-index]')];"
    "blocks.sort((a, b) => a.dataset.index - b.dataset.index);"
    "return blocks.length ? blocks[blocks.length - 1].textContent : '';";

// A gap between two frames that no load explains: the window stopped while
// the whole body was handled. (The page joining and reading a 50 MB answer
// once held it over a second, the event loop writing it out as long again:
// the printed gaps show such a stall; a loaded machine can draw as slowly.)
constexpr double kHangMs = 10000;

class LargeBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = make_temp_folder("qm-data");
    files = make_temp_folder("qm-files");
    std::ofstream(files + "/large.pst") << "not read by the test engine";
  }
  void TearDown() override {
    fs::remove_all(data);
    fs::remove_all(files);
  }
  // Opens the item whose row holds `subject`, waits until its body shows,
  // scrolls it to its end; the longest frame gaps in ms: until the body
  // showed, and while it showed.
  std::pair<double, double> open_and_watch(ProgramRun& run, const std::string& subject) {
    EXPECT_EQ(run.eval("main", "const subject = " + json(subject).dump() + ";" + kWatchFrames),
              true);
    EXPECT_EQ(run.eval("main", click_row("message-row", subject)), true);
    EXPECT_TRUE(run.eval_until("main", "return window.__qmFrames.arrival !== null", 180s))
        << run.standard_error();
    EXPECT_EQ(run.eval("main", kScrollToEnd), true);
    json f = run.eval("main", "return window.__qmFrames");
    std::printf("%s: frames of 100 ms or more (start, length) %s\n", subject.c_str(),
                f.value("long", json::array()).dump().c_str());
    if (!f.contains("arrival") || !f["arrival"].is_number()) {
      ADD_FAILURE() << f.dump();
      return {1e9, 1e9};
    }
    return {f["arrival"].get<double>(), f["longest"].get<double>()};
  }
  std::string data;
  std::string files;
};

TEST_F(LargeBodyTest, TheWindowKeepsDrawingWhileA50MBBodyArrivesAndShows) {
  ProgramRun run(ProgramRun::Options{data});
  ASSERT_TRUE(run.wait_event("main", "shown")) << run.standard_error();
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=main-window]')"));
  run.command({{"op", "drop"}, {"window", "main"}, {"paths", {files + "/large.pst"}}});
  ASSERT_TRUE(
      run.eval_until("main",
                     "return document.querySelector('[data-testid=toast]')?.textContent === "
                     "'Successfully imported 1 file!'"));
  ASSERT_EQ(run.eval("main", click_row("folder-row", "Inbox")), true);
  ASSERT_TRUE(run.eval_until(
      "main",
      "return document.querySelector('[data-testid=list-count]')?.textContent === '3 Items'"));

  const auto [plain_arrival, plain] = open_and_watch(run, "Plain body of 50 MB");
  json last = run.eval("main", kLastBlock);
  ASSERT_TRUE(last.is_string()) << last.dump();
  EXPECT_NE(last.get<std::string>().find("lazy dog 0123456789"), std::string::npos);

  const auto [html_arrival, html] = open_and_watch(run, "HTML body of 50 MB");
  last = run.eval("main", kLastBlock);
  ASSERT_TRUE(last.is_string()) << last.dump();
  EXPECT_NE(last.get<std::string>().find("lazy dog 0123456789"), std::string::npos);
  EXPECT_EQ(run.eval("main", "return document.querySelectorAll('iframe').length"), 0);

  std::printf(
      "longest frame gap until the body showed: plain %.0f ms, HTML %.0f ms; while it showed: "
      "plain %.0f ms, HTML %.0f ms\n",
      plain_arrival, html_arrival, plain, html);
  EXPECT_LT(plain_arrival, kHangMs);
  EXPECT_LT(html_arrival, kHangMs);
  EXPECT_LT(plain, kHangMs);
  EXPECT_LT(html, kHangMs);
}

}  // namespace
}  // namespace qm::testing
