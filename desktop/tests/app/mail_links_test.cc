// Links in an HTML mail, clicked in the real window with the real pointer
// and keyboard: the https and mailto links and a link that has the focus
// reach the system's default handler (a stub that records what it is
// given) once each, while relative, javascript: and file: links open
// nothing and leave the mail in its frame; a link in the program's own page
// opens nothing and navigates nowhere.
#include "page_scripts.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr char kFrame[] = "document.querySelector('iframe[title=\"Email Content\"]')";

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class MailLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = make_temp_folder("qm-data");
    files = make_temp_folder("qm-mail");
    xdg = make_temp_folder("qm-xdg");
    opened = xdg + "/opened.txt";
    // The default browser and mail program: a script that writes down the
    // URI it is given, named for http, https and mailto.
    const std::string stub = xdg + "/record-uri";
    write_file(stub, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    chmod(stub.c_str(), 0755);
    fs::create_directories(xdg + "/data/applications");
    fs::create_directories(xdg + "/config");
    write_file(xdg + "/data/applications/stub-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Stub Browser\nExec=" + stub +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                   "x-scheme-handler/mailto;\nNoDisplay=true\n");
    write_file(xdg + "/config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\n"
               "x-scheme-handler/https=stub-browser.desktop\n"
               "x-scheme-handler/mailto=stub-browser.desktop\n");
    write_file(files + "/links.pst", "not read by the test engine");
  }
  void TearDown() override {
    fs::remove_all(data);
    fs::remove_all(files);
    fs::remove_all(xdg);
  }

  std::unique_ptr<ProgramRun> start() {
    return std::make_unique<ProgramRun>(ProgramRun::Options{
        data,
        false,
        {{"XDG_DATA_HOME", xdg + "/data"}, {"XDG_CONFIG_HOME", xdg + "/config"}},
    });
  }

  // The URIs the stub was given so far.
  std::vector<std::string> opened_uris() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(opened));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Waits until the stub was given `count` URIs in all, or 10 s.
  std::vector<std::string> wait_opened(std::size_t count) const {
    for (int i = 0; i < 100 && opened_uris().size() < count; ++i) {
      std::this_thread::sleep_for(100ms);
    }
    return opened_uris();
  }

  // Where the mail's element `id` is in the main window, as window
  // coordinates a little inside its left edge.
  std::pair<int, int> where(ProgramRun& run, const std::string& id) {
    const json at =
        run.eval("main", std::string("const f = ") + kFrame +
                             "; const r = f.getBoundingClientRect();"
                             "const e = f.contentDocument.getElementById(" +
                             json(id).dump() +
                             ").getBoundingClientRect();"
                             "return [Math.round(r.left + e.left + 12), Math.round(r.top + e.top + "
                             "e.height / 2)];");
    EXPECT_TRUE(at.is_array()) << at.dump();
    if (!at.is_array()) return {0, 0};
    return {at[0].get<int>(), at[1].get<int>()};
  }

  // A real click of `button` (the left one unless told) at (x, y) of the
  // main window.
  void click(long long xid, std::pair<int, int> at, int button = 1) {
    const std::string cmd = "xdotool mousemove --sync --window " + std::to_string(xid) + " " +
                            std::to_string(at.first) + " " + std::to_string(at.second) +
                            " sleep 0.4 click " + std::to_string(button) + " sleep 0.2";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // Whether the frame still shows the mail.
  json mail_shown(ProgramRun& run) {
    return run.eval("main", std::string("const d = ") + kFrame +
                                "?.contentDocument; return [d?.URL, "
                                "d?.getElementById('text')?.textContent, "
                                "window.__mailLinkRan === undefined, location.href]");
  }

  std::string data;
  std::string files;
  std::string xdg;
  std::string opened;
};

TEST_F(MailLinksTest, LinksInAMailGoToTheSystemBrowserAndTheFrameKeepsTheMail) {
  auto run = start();
  ASSERT_NO_FATAL_FAILURE(open_inbox(*run, files + "/links.pst"));
  ASSERT_TRUE(run->eval_until(
      "main",
      "return document.querySelector('[data-testid=list-count]')?.textContent === '1 Items'"));
  ASSERT_EQ(run->eval("main", click_row("message-row", "Links of every kind")), true);
  ASSERT_TRUE(run->eval_until("main", std::string("const f = ") + kFrame +
                                          "; return !!f?.contentDocument?.getElementById('keyed')"))
      << run->standard_error();
  std::this_thread::sleep_for(500ms);
  const json state = run->command({{"op", "state"}});
  long long xid = 0;
  for (const auto& w : state["reply"]["windows"]) {
    if (w["label"] == "main") xid = static_cast<long long>(w["xid"].get<double>());
  }
  ASSERT_NE(xid, 0) << state.dump();
  const json shown = mail_shown(*run);
  ASSERT_EQ(shown[0], "about:srcdoc") << shown.dump();

  // https, by the pointer alone.
  ASSERT_NO_FATAL_FAILURE(click(xid, where(*run, "https")));
  EXPECT_EQ(wait_opened(1), std::vector<std::string>{"https://example.org/welcome?from=mail"})
      << run->standard_error();

  // mailto: once, although the page asks the opener for the same link right
  // after the click, as a page that sees the click does.
  ASSERT_NO_FATAL_FAILURE(click(xid, where(*run, "mailto")));
  EXPECT_EQ(run->invoke("main", "opener|open_url",
                        {{"url", "mailto:someone@example.org?subject=Hello"}})["ok"],
            true);
  EXPECT_EQ(wait_opened(2), (std::vector<std::string>{"https://example.org/welcome?from=mail",
                                                      "mailto:someone@example.org?subject=Hello"}));

  // Relative, javascript: and file: links open nothing, and the mail stays.
  for (const char* id : {"relative", "script", "file"}) {
    ASSERT_NO_FATAL_FAILURE(click(xid, where(*run, id)));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(mail_shown(*run), shown) << id;
    if (std::string(id) == "relative") {
      const json r = run->command({{"op", "snapshot"},
                                   {"window", "main"},
                                   {"path", artifact_folder() + "/mail-after-relative-link.png"}});
      EXPECT_TRUE(r.contains("reply")) << r.dump();
    }
  }
  EXPECT_EQ(opened_uris().size(), 2u);

  // Enter on the focused link: the pointer gives the web view the focus
  // first, on the mail's text.
  ASSERT_NO_FATAL_FAILURE(click(xid, where(*run, "text")));
  ASSERT_EQ(run->eval("main", std::string(kFrame) +
                                  ".contentDocument.getElementById('keyed').focus(); return " +
                                  kFrame + ".contentDocument.activeElement.id"),
            "keyed");
  const std::string key = "xdotool windowfocus --sync " + std::to_string(xid) +
                          " sleep 0.2 key --clearmodifiers Return sleep 0.3";
  ASSERT_EQ(std::system(key.c_str()), 0);
  EXPECT_EQ(wait_opened(3).back(), "https://example.org/keys");
  EXPECT_EQ(mail_shown(*run), shown);

  // The middle button opens a link too (the same one again, long after).
  ASSERT_NO_FATAL_FAILURE(click(xid, where(*run, "https"), 2));
  EXPECT_EQ(wait_opened(4).back(), "https://example.org/welcome?from=mail");
  EXPECT_EQ(mail_shown(*run), shown);

  // A link in the program's own page is no mail link: it opens nothing, and
  // the page stays where it is.
  ASSERT_EQ(run->eval("main",
                      "const a = document.createElement('a'); a.id = 'own-link';"
                      "a.href = 'https://example.org/own'; a.textContent = 'own link';"
                      "a.style = 'position:fixed;left:300px;top:20px;z-index:99999;"
                      "padding:10px;background:#fff;font-size:18px';"
                      "document.body.appendChild(a); return true;"),
            true);
  std::this_thread::sleep_for(300ms);
  ASSERT_NO_FATAL_FAILURE(click(xid, {312, 35}));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(mail_shown(*run), shown);

  // A mail link reaches the mail program with the fields a mail link may
  // carry, and no others.
  EXPECT_EQ(
      run->invoke("main", "opener|open_url",
                  {{"url", "mailto:a@example.org?attach=/etc/passwd&Subject=Hi&%61ttach=x"}})["ok"],
      true);
  EXPECT_EQ(wait_opened(5).back(), "mailto:a@example.org?Subject=Hi");

  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(opened_uris(),
            (std::vector<std::string>{
                "https://example.org/welcome?from=mail", "mailto:someone@example.org?subject=Hello",
                "https://example.org/keys", "https://example.org/welcome?from=mail",
                "mailto:a@example.org?Subject=Hi"}))
      << run->standard_error();
}

}  // namespace
}  // namespace qm::testing
