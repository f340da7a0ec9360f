// Benchmark of large engine content in the real program under Xvfb
// (tools/bench-large-content), each figure beside a plain page doing the
// same work over the same data in the same run. For a 5 MB subject (with
// sender and recipients as long), a 50 MB text attachment's preview, a mail
// that is one 20 MB inline picture and a 300 KB newsletter shown formatted:
// the longest frame and the time to shown from the click, the frames
// counted by requestAnimationFrame until the frame after the one in which
// it showed. The product is the main window with the protocol test engine's
// "Huge Items" archive imported; the plain page is a bare page in the same
// web view that asks the engine for the same item through the same page API
// and puts its texts into plain elements (the text into one <pre>) and its
// HTML into a sandboxed frame's srcdoc. Each case runs in a program of its
// own, the product and the plain page in turns (the one that goes first
// alternating by round); figures are medians of the rounds. A plain page
// that has not shown within the time limit is reported as such (and its
// program ended). Last, once: the web process's memory after one and after
// twenty 50 MB bodies opened in a row ("Large Bodies", plain and HTML in
// turn), and after the page then asked for memory, on both sides.
// Usage: large_content_bench [rounds] [seconds a plain page may take]
#include "large_items.h"
#include "page_clicks.h"
#include "program_run.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The bare page: a row per item, a click on which asks the engine for it
// and shows it in `out`. Set up in the main window's web view on the
// program's splash page with its own content removed.
constexpr const char* kPlainPage = R"JS(
document.querySelectorAll('link[rel=stylesheet], style').forEach((e) => e.remove());
document.body.textContent = '';
document.body.removeAttribute('class');
document.body.style.cssText = 'margin: 0; font: 13px sans-serif; display: flex; height: 100vh;';
const rows = document.createElement('div');
rows.style.width = '300px';
const out = document.createElement('div');
out.id = 'out';
out.style.cssText = 'flex: 1; min-width: 0; overflow: auto; display: flex; flex-direction: column;';
document.body.append(rows, out);
const ask = (archive, request) =>
  window.__QM__.invoke('execute_sidecar', { request: { PstPath: archive, ...request } });
const put = (tag, text) => {
  const e = document.createElement(tag);
  e.textContent = text;
  out.append(e);
};
const frame = (html) => {
  const f = document.createElement('iframe');
  f.sandbox = 'allow-same-origin';
  f.style.cssText = 'flex: 1; border: 0;';
  f.srcdoc = html;
  out.append(f);
};
const mail = (m) => {
  out.textContent = '';
  put('h2', m.subject);
  put('div', m.from);
  put('div', m.to);
  for (const a of m.attachments) put('div', a.name);
  if (m.html_body) frame(m.html_body);
  else put('pre', m.body);
};
const row = (id, show) => {
  const r = document.createElement('div');
  r.id = id;
  r.textContent = id;
  r.addEventListener('click', show);
  rows.append(r);
};
const item = (archive, id) => async () =>
  mail(await ask(archive, { Command: 'get-message', EntryId: id }));
row('subject', item(huge, 'H6-M1'));
row('picture', item(huge, 'H6-M3'));
row('newsletter', item(huge, 'H6-N300'));
row('plain-body', item(large, 'L5-M1'));
row('html-body', item(large, 'L5-M2'));
row('preview', async () => {
  const p = await ask(huge, { Command: 'preview-attachment', EntryId: 'H6-M2', AttachmentIndex: 0 });
  const bytes = atob(p.base64);
  const raw = new Uint8Array(bytes.length);
  for (let i = 0; i < bytes.length; i += 1) raw[i] = bytes.charCodeAt(i);
  out.textContent = '';
  put('pre', new TextDecoder().decode(raw));
});
// The engine makes an archive's items when it is first asked about it:
// both are listed before any item is measured, as the product's import
// lists its archive.
await ask(huge, { Command: 'list-messages', FolderName: 'H6-IN', Skip: 0, Take: 500 });
await ask(large, { Command: 'list-messages', FolderName: 'L5-IN', Skip: 0, Take: 500 });
return true;
)JS";

// Whether the plain page's frame holds its document whole, its text holding
// `text` when given.
std::string plain_frame_shows(const std::string& text) {
  std::string check =
      "(() => { const d = document.querySelector('#out iframe')?.contentDocument;"
      " return !!d && d.URL === 'about:srcdoc' && d.readyState === 'complete'";
  if (!text.empty()) check += " && d.body.textContent.includes(" + json(text).dump() + ")";
  return check + "; })()";
}

constexpr const char* kPlainTextShows = "!!document.querySelector('#out pre')?.firstChild";

struct Setting {
  std::string files;  // holds huge.pst and large.pst
  std::chrono::milliseconds plain_limit;
};

std::string huge_archive(const Setting& s) { return s.files + "/huge.pst"; }
std::string large_archive(const Setting& s) { return s.files + "/large.pst"; }

// One program with its own data folder, removed with it.
struct Program {
  explicit Program(const std::string& data) : data(data), run(ProgramRun::Options{data}) {}
  ~Program() { fs::remove_all(data); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  std::string data;
  ProgramRun run;
};

std::unique_ptr<Program> start_program() {
  return std::make_unique<Program>(make_temp_folder("qm-bench-data"));
}

// The main window's web view turned into the plain page: "" or what went
// wrong.
std::string open_plain_page(ProgramRun& run, const Setting& s) {
  if (!run.wait_event("main", "shown")) return "the main window never showed";
  if (!run.wait_event("splashscreen", "closed")) return "the splash window never closed";
  run.eval("main", "location.replace('/splash.html'); return true;", 5s);
  bool there = false;
  for (int i = 0; i < 200 && !there; ++i) {
    there = run.eval("main", "return location.pathname + ' ' + document.readyState;", 5s) ==
            json("/splash.html complete");
    if (!there) std::this_thread::sleep_for(50ms);
  }
  if (!there) return "the splash page never loaded in the main window";
  const std::string names = "const huge = " + json(huge_archive(s)).dump() +
                            "; const large = " + json(large_archive(s)).dump() + ";";
  if (run.eval("main", names + kPlainPage, 180s) != json(true)) {
    return "the plain page was not set up";
  }
  return "";
}

// A case: opens it in the product (ready is what comes before the click,
// "" or what went wrong) and in the plain page.
struct Case {
  std::string name;
  std::function<std::string(ProgramRun&, const Setting&)> ready;
  ItemView product;
  ItemView plain;
};

std::vector<Case> cases() {
  const auto inbox = [](ProgramRun& run, const Setting& s) {
    return import_inbox(run, huge_archive(s), 8);
  };
  return {
      {"a 5 MB subject, sender and recipients",
       inbox,
       huge_subject_view(),
       {click_element("#subject"),
        "!!document.querySelector('#out h2')?.firstChild && !!document.querySelector('#out "
        "div')"}},
      {"a 50 MB text attachment's preview",
       [inbox](ProgramRun& run, const Setting& s) {
         std::string failed = inbox(run, s);
         return failed.empty() ? open_attachments(run, "Text attachment of 50 MB") : failed;
       },
       text_preview_view(),
       {click_element("#preview"), kPlainTextShows}},
      {"a mail of one 20 MB inline picture",
       inbox,
       inline_picture_view(),
       {click_element("#picture"), plain_frame_shows("Signed, the sender")}},
      {"a 300 KB newsletter, formatted",
       inbox,
       newsletter_view("300"),
       {click_element("#newsletter"), plain_frame_shows("Newsletter end.")}},
  };
}

Frames measure_product(const Case& c, const Setting& s) {
  auto p = start_program();
  if (std::string failed = c.ready(p->run, s); !failed.empty()) return {false, 0, 0, failed};
  return watch_frames(p->run, c.product.open, c.product.shown, 180s);
}

Frames measure_plain(const Case& c, const Setting& s) {
  auto p = start_program();
  if (std::string failed = open_plain_page(p->run, s); !failed.empty()) {
    return {false, 0, 0, failed};
  }
  return watch_frames(p->run, c.plain.open, c.plain.shown, s.plain_limit);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  std::string five;
  std::string fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void print_frames(const char* side, const Frames& f) {
  if (f.shown) {
    std::fprintf(stderr, "  %s: longest frame %.0f ms, shown after %.0f ms\n", side, f.longest_ms,
                 f.shown_ms);
  } else {
    std::fprintf(stderr, "  %s: %s (longest frame so far %.0f ms)\n", side, f.failure.c_str(),
                 f.longest_ms);
  }
}

// "1234 ms" for the median of the rounds that showed, and how many did not.
std::string figure(const std::vector<Frames>& rounds, double Frames::*what) {
  std::vector<double> shown;
  std::string failures;
  for (const Frames& f : rounds) {
    if (f.shown) {
      shown.push_back(f.*what);
    } else if (failures.empty()) {
      failures = f.failure;
    }
  }
  char text[64];
  std::string out;
  if (!shown.empty()) {
    std::snprintf(text, sizeof text, "%.0f ms", median(shown));
    out = text;
  }
  if (shown.size() < rounds.size()) {
    out += (out.empty() ? "" : "; ") + std::to_string(rounds.size() - shown.size()) + " of " +
           std::to_string(rounds.size()) + " rounds: " + failures;
  }
  return out;
}

void report(const Case& c, const std::vector<Frames>& product, const std::vector<Frames>& plain) {
  for (auto [label, what] : {std::pair{"longest frame", &Frames::longest_ms},
                             std::pair{"click to shown", &Frames::shown_ms}}) {
    std::vector<double> ours;
    std::vector<double> theirs;
    for (const Frames& f : product)
      if (f.shown) ours.push_back(f.*what);
    for (const Frames& f : plain)
      if (f.shown) theirs.push_back(f.*what);
    std::string ratio = "n/a";
    if (ours.size() == product.size() && theirs.size() == plain.size() && median(theirs) > 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", median(ours) / median(theirs));
      ratio = text;
    } else if (ours.size() == product.size() && theirs.size() < plain.size()) {
      ratio = "the plain page did not show it";
    }
    std::printf("%s, %s: product %s; plain page %s; product / plain %s\n", c.name.c_str(), label,
                figure(product, what).c_str(), figure(plain, what).c_str(), ratio.c_str());
  }
}

// The web process's memory over twenty 50 MB bodies in a row, on one side.
// `open(i)` is the view of the i-th body.
struct Memory {
  long after_one = 0;
  long after_twenty = 0;
  long asked = 0;  // the least within 15 s of asking for memory
  int bodies = 0;  // how many showed
  double slowest_ms = 0;
  std::string failure;
};

Memory twenty_bodies(ProgramRun& run, const std::function<ItemView(int)>& view,
                     std::chrono::milliseconds limit) {
  Memory m;
  for (int i = 0; i < 20; ++i) {
    const ItemView v = view(i);
    const Frames f = watch_frames(run, v.open, v.shown, limit);
    if (!f.shown) {
      m.failure = "body " + std::to_string(i + 1) + ": " + f.failure;
      return m;
    }
    m.bodies = i + 1;
    m.slowest_ms = std::max(m.slowest_ms, f.shown_ms);
    if (i == 0) m.after_one = web_memory_kib(run.pid());
  }
  m.after_twenty = web_memory_kib(run.pid());
  m.asked = m.after_twenty;
  for (int i = 0; i < 15; ++i) {
    run.eval("main", kAskForMemory);
    std::this_thread::sleep_for(1s);
    m.asked = std::min(m.asked, web_memory_kib(run.pid()));
  }
  return m;
}

void print_memory(const char* side, const Memory& m) {
  if (!m.failure.empty()) {
    std::printf("%s: %d of 20 bodies shown; %s", side, m.bodies, m.failure.c_str());
    if (m.bodies > 0) std::printf("; after one %ld MiB", m.after_one / 1024);
    std::printf("\n");
    return;
  }
  std::printf(
      "%s: web process memory after one 50 MB body %ld MiB, after twenty %ld MiB (%.2f x), "
      "%ld MiB once the page asked for memory (%.2f x); slowest body shown after %.0f ms\n",
      side, m.after_one / 1024, m.after_twenty / 1024,
      static_cast<double>(m.after_twenty) / static_cast<double>(m.after_one), m.asked / 1024,
      static_cast<double>(m.asked) / static_cast<double>(m.after_one), m.slowest_ms);
}

int bench(int rounds, std::chrono::milliseconds plain_limit) {
  Setting s{make_temp_folder("qm-bench-files"), plain_limit};
  std::ofstream(huge_archive(s)) << "not read by the test engine";
  std::ofstream(large_archive(s)) << "not read by the test engine";
  std::printf("load average at the start: %s\n", load_average().c_str());
  std::fflush(stdout);
  const std::vector<Case> all = cases();
  std::vector<std::vector<Frames>> product(all.size());
  std::vector<std::vector<Frames>> plain(all.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < all.size(); ++k) {
      std::fprintf(stderr, "round %d, %s:\n", r + 1, all[k].name.c_str());
      const auto ours = [&] {
        product[k].push_back(measure_product(all[k], s));
        print_frames("product", product[k].back());
      };
      const auto theirs = [&] {
        plain[k].push_back(measure_plain(all[k], s));
        print_frames("plain page", plain[k].back());
      };
      if (r % 2 == 0) {
        theirs();
        ours();
      } else {
        ours();
        theirs();
      }
    }
  }
  for (std::size_t k = 0; k < all.size(); ++k) report(all[k], product[k], plain[k]);
  std::fflush(stdout);

  const auto body = [](int i) { return i % 2 == 0 ? "Plain body of 50 MB" : "HTML body of 50 MB"; };
  {
    auto p = start_program();
    if (std::string failed = import_inbox(p->run, large_archive(s), 3); !failed.empty()) {
      std::printf("product: %s\n", failed.c_str());
    } else {
      print_memory("twenty 50 MB bodies in a row, product",
                   twenty_bodies(
                       p->run, [&](int i) { return large_body_view(body(i)); }, 180s));
    }
  }
  {
    auto p = start_program();
    if (std::string failed = open_plain_page(p->run, s); !failed.empty()) {
      std::printf("plain page: %s\n", failed.c_str());
    } else {
      const auto view = [](int i) {
        return i % 2 == 0 ? ItemView{click_element("#plain-body"), kPlainTextShows}
                          : ItemView{click_element("#html-body"), plain_frame_shows("")};
      };
      print_memory("twenty 50 MB bodies in a row, plain page",
                   twenty_bodies(p->run, view, plain_limit));
    }
  }
  std::printf("load average at the end: %s\n", load_average().c_str());
  fs::remove_all(s.files);
  return 0;
}

}  // namespace
}  // namespace qm::testing

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  return qm::testing::bench(rounds, std::chrono::seconds(seconds));
}
