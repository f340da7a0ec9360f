// The real program's pages under Xvfb with the protocol test engine: the
// splash, then the main window; import by drop and through the file dialog;
// a folder, a mail with attachments, an appointment and a contact; the
// preview of a picture, a PDF and a text; an attachment saved and compared.
// An open dialog holds the real keyboard and pointer. Screenshots go to the
// artifact folder.
#include "page_scripts.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Drives the running program in two ways: scripts evaluated inside its main page, and key and
// mouse events that xdotool sends to its X windows. Each test gets new data and input folders from
// the fixture, starts its own ProgramRun on the data folder, and waits for the main window before
// it sends a command. Steps then alternate between one eval that acts and one eval_until that
// waits for the page to show the result, because the click scripts try once and do not wait.
// ASSERT guards what later steps build on; EXPECT marks checks the test can outlive.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Decodes base64 and stops at the first character outside the alphabet, so '=' padding ends the
// output and so would a line break. An empty text gives an empty string.
std::string decode_base64(const std::string& text) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  // Counts the bits collected beyond a full byte, so it is negative until a byte is complete. For
  // "TWFu" it goes -8, -2, 4: after "TW" the value is 19 * 64 + 22 = 1238, and 1238 >> 4 = 77
  // gives 'M'. Then bits drops to -4, and the next two characters complete one byte each.
  int bits = -8;
  for (char c : text) {
    const auto pos = chars.find(c);
    if (pos == std::string::npos) break;
    // Old bits are never cleared: they shift out at the top of the unsigned value, and the 0xff
    // mask below hides those still above the current byte.
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

// A loopback listener that only counts the connections made to it.
class CountingListener {
 public:
  CountingListener() {
    // SOCK_NONBLOCK is what lets connections() return: accept fails at once when no connection is
    // queued instead of waiting for one.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 in the zeroed address, so bind lets the system pick a free one, and
    // getsockname reads it back into the same struct.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      // A constructor cannot use the ASSERT macros, which need a function returning void, so this
      // records a failure and leaves port_ at 0.
      ADD_FAILURE() << "no counting listener on the loopback address";
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~CountingListener() { close(fd_); }
  CountingListener(const CountingListener&) = delete;
  CountingListener& operator=(const CountingListener&) = delete;
  int port() const { return port_; }
  // Takes every queued connection and returns the total since construction, not the number since
  // the last call. The system completes connections into the listen queue on its own, so one made
  // long before this call is still counted. Any accept error ends the loop, usually the one for an
  // empty queue.
  int connections() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return count_;
      close(c);
      ++count_;
    }
  }

 private:
  int fd_ = -1;
  // In host byte order, ready to be put into a URL; 0 until the listener is set up.
  int port_ = 0;
  int count_ = 0;
};

// Gives each test its own pair of temporary folders. A ProgramRun is a local of the test body, so
// it is destroyed before TearDown removes the folders it worked in.
class PagesTest : public ::testing::Test {
 protected:
  // The archives hold filler text, since the engine double does not read them. The dropped folder
  // has its archive one level further down and a text file beside that level, so an import has to
  // search folders and pass over other kinds of file.
  void SetUp() override {
    data = make_temp_folder("qm-data");
    files = make_temp_folder("qm-files");
    fs::create_directories(files + "/dropped/deeper");
    write_file(files + "/dropped/deeper/mailbox.pst", "not read by the test engine");
    write_file(files + "/dropped/notes.txt", "no archive");
    write_file(files + "/Project Archive.pst", "not read by the test engine");
  }
  void TearDown() override {
    fs::remove_all(data);
    fs::remove_all(files);
  }
  // Saves a picture of the main window to the artifact folder. A reply is enough to pass, as the
  // picture itself is not compared, and a failed snapshot does not stop the test.
  void shot(ProgramRun& run, const std::string& name) {
    const std::string path = artifact_folder() + "/" + name;
    json r = run.command({{"op", "snapshot"}, {"window", "main"}, {"path", path}});
    EXPECT_TRUE(r.contains("reply")) << r.dump();
  }
  std::string data;
  std::string files;
};

// One long session in which each step starts from the page state the previous one left, so steps
// cannot be reordered freely: the import supplies the folders, the selected mail supplies the
// attachments, and the last preview supplies the picture to save.
TEST_F(PagesTest, ImportBrowsePreviewAndSaveInTheRealWindow) {
  ProgramRun run(ProgramRun::Options{data});
  ASSERT_TRUE(run.wait_event("splashscreen", "loaded")) << run.standard_error();
  ASSERT_TRUE(run.wait_event("main", "shown")) << run.standard_error();
  ASSERT_TRUE(run.wait_event("splashscreen", "closed"));
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=main-window]')"));

  // Drop: a folder whose archive lies deeper, and a file of another kind.
  run.command({{"op", "drop"},
               {"window", "main"},
               {"paths", {files + "/dropped", files + "/dropped/notes.txt"}}});
  // Two paths were dropped, yet the count must be 1: the archive found inside the folder counts,
  // notes.txt does not, although it was dropped both by itself and within the folder.
  ASSERT_TRUE(
      run.eval_until("main",
                     "return document.querySelector('[data-testid=toast]')?.textContent === "
                     "'Successfully imported 1 file!'"))
      << run.standard_error();
  ASSERT_TRUE(run.eval_until("main",
                             "return [...document.querySelectorAll('[data-testid=archive-row]')]"
                             ".some(r => r.textContent === 'Demo Mailbox (demonstration data)')"));

  // The file dialog: Import, Add File, the path typed into the dialog.
  ASSERT_EQ(run.eval("main", click_button("Import")), true);
  // The timer lets the script return before the click runs, so the answer to this eval does not
  // depend on the file dialog that the click opens. The result of click_button is lost inside the
  // timer; a missing button shows up as a dialog that never appears in the next step.
  ASSERT_EQ(
      run.eval("main", "setTimeout(() => {" + click_button("Add File") + "}, 0); return true;"),
      true);
  type_into_dialog("Open", files + "/Project Archive.pst");
  ASSERT_TRUE(
      run.eval_until("main",
                     "return [...document.querySelectorAll('[data-testid=archive-row]')]"
                     ".some(r => r.textContent === 'Project Archive (demonstration data)')"))
      << run.standard_error();
  ASSERT_EQ(run.eval("main", click_button("Done")), true);

  // A folder, then the mail with three attachments.
  ASSERT_EQ(run.eval("main", click_row("folder-row", "Inbox")), true);
  ASSERT_TRUE(run.eval_until(
      "main",
      "return document.querySelector('[data-testid=list-count]')?.textContent === '500 Items'"));
  ASSERT_EQ(run.eval("main", click_row("folder-row", "Receipts")), true);
  // The Inbox count above was 500, so an exact '3 Items' proves that the list has switched to
  // Receipts before a row is clicked in it.
  ASSERT_TRUE(run.eval_until(
      "main",
      "return document.querySelector('[data-testid=list-count]')?.textContent === '3 Items'"));
  ASSERT_EQ(run.eval("main", click_row("message-row", "Your receipt")), true);
  ASSERT_TRUE(
      run.eval_until("main",
                     "return document.querySelector('[data-testid=reader-subject]')?.textContent "
                     "=== 'Your receipt'"));
  ASSERT_EQ(
      run.eval("main",
               "document.querySelector('[data-testid=attachments-toggle]').click(); return true;"),
      true);
  shot(run, "main-mail.png");

  // Each preview.
  const std::pair<int, std::string> previews[] = {
      {1, "preview-pdf"}, {2, "preview-text"}, {0, "preview-image"}};
  // The picture is row 0 but comes last on purpose: its preview is left open, and the save step
  // below reads the picture and presses download there.
  for (const auto& [row, view] : previews) {
    const std::string open =
        "document.querySelectorAll('[data-testid=attachments-table] tbody tr')[" +
        std::to_string(row) + "].querySelector('button').click(); return true;";
    ASSERT_EQ(run.eval("main", open), true);
    ASSERT_TRUE(
        run.eval_until("main", "return !!document.querySelector('[data-testid=" + view + "]')"))
        << view;
    // The element exists before its content is necessarily drawn, so the screenshot waits a
    // little, and longer for the PDF.
    std::this_thread::sleep_for(view == "preview-pdf" ? 2000ms : 500ms);
    shot(run, view + ".png");
    if (view == "preview-text") {
      // Compared to the byte, including the CR LF line ends, so a view that normalised them would
      // fail.
      EXPECT_EQ(run.eval("main",
                         "return document.querySelector('[data-testid=preview-text]').textContent"),
                "Agenda\r\n1. Budget\r\n2. Timeline\r\n");
    }
    if (view != "preview-image") {
      ASSERT_EQ(run.eval("main",
                         "document.querySelector('[data-testid=preview-dialog] "
                         "button[aria-label=Close]').click(); return true;"),
                true);
    }
  }

  // Save the picture; the file holds the attachment's bytes.
  json src = run.eval("main", "return document.querySelector('[data-testid=preview-image]').src");
  ASSERT_TRUE(src.is_string());
  // The picture's src is a data URL, and the base64 text starts after its first comma. The decoded
  // bytes are the reference for the saved file.
  const std::string want =
      decode_base64(src.get<std::string>().substr(src.get<std::string>().find(',') + 1));
  const std::string saved = files + "/saved-chart.png";
  // Deferred by a timer for the same reason as the Add File click.
  ASSERT_EQ(run.eval("main",
                     "setTimeout(() => document.querySelector('[data-testid=download]').click(), "
                     "0); return true;"),
            true);
  type_into_dialog("Save", saved);
  // Polls for up to 100 * 100 ms = 10 s. Waiting for the full size, not just for the file, avoids
  // comparing one that is still being written. The exists test must come first, because file_size
  // throws for a missing file.
  for (int i = 0; i < 100 && !(fs::exists(saved) && fs::file_size(saved) == want.size()); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(fs::exists(saved)) << run.standard_error();
  EXPECT_EQ(read_file(saved), want);
  // Without this, an empty src would decode to nothing and match an empty saved file.
  EXPECT_GT(want.size(), 8u);
  ASSERT_EQ(run.eval("main",
                     "document.querySelector('[data-testid=preview-dialog] "
                     "button[aria-label=Close]').click(); return true;"),
            true);

  // An appointment and a contact.
  ASSERT_EQ(run.eval("main", click_row("folder-row", "Calendar")), true);
  ASSERT_TRUE(run.eval_until(
      "main", "return document.querySelectorAll('[data-testid=message-row]').length === 3"));
  ASSERT_EQ(run.eval("main", click_row("message-row", "Team meeting 1")), true);
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-layout=appointment]')"));
  EXPECT_EQ(
      run.eval(
          "main",
          "return document.querySelector('[data-layout=appointment]').textContent.includes('Room "
          "101')"),
      true);
  shot(run, "main-appointment.png");
  ASSERT_EQ(run.eval("main", click_row("folder-row", "Contacts")), true);
  ASSERT_TRUE(run.eval_until(
      "main", "return document.querySelectorAll('[data-testid=message-row]').length >= 1"));
  ASSERT_EQ(
      run.eval("main", "document.querySelector('[data-testid=message-row]').click(); return true;"),
      true);
  ASSERT_TRUE(run.eval_until("main", "return !!document.querySelector('[data-layout=contact]')"));
  shot(run, "main-contact.png");
}

// Checks that the mail is displayed with its own styles, while its script leaves no trace and its
// remote references cause no connection to the listener.
TEST_F(PagesTest, TheMailFrameRunsNoScriptAndLoadsNothingFromOutside) {
  CountingListener remote;
  // Set before ProgramRun starts the program, which takes its environment from this process, and
  // removed right after so that later runs do not inherit it. The listener has to exist first,
  // since its port is part of the value.
  setenv("QM_ENGINE_REMOTE_BASE", ("http://127.0.0.1:" + std::to_string(remote.port())).c_str(), 1);
  write_file(files + "/pages.pst", "not read by the test engine");
  ProgramRun run(ProgramRun::Options{data});
  unsetenv("QM_ENGINE_REMOTE_BASE");
  ASSERT_TRUE(run.wait_event("main", "shown")) << run.standard_error();
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=main-window]')"));
  run.command({{"op", "drop"}, {"window", "main"}, {"paths", {files + "/pages.pst"}}});
  ASSERT_TRUE(
      run.eval_until("main",
                     "return document.querySelector('[data-testid=toast]')?.textContent === "
                     "'Successfully imported 1 file!'"));
  // Children streamed before their parents are placed; repeats are not doubled.
  EXPECT_EQ(run.eval("main",
                     "return [...document.querySelectorAll('[data-testid=folder-row]')].map(r => "
                     "r.textContent).join('|')"),
            "Inbox3|Receipts 2024|Quarter 1|Journal2|Flaky700");
  ASSERT_EQ(run.eval("main", click_row("folder-row", "Inbox")), true);
  // A folder row's text is its name followed directly by its count, so "Inbox3" above and '3
  // Items' here must agree.
  ASSERT_TRUE(run.eval_until(
      "main",
      "return document.querySelector('[data-testid=list-count]')?.textContent === '3 Items'"));
  ASSERT_EQ(run.eval("main", click_row("message-row", "HTML with everything")), true);
  // Waits for an element of the mail itself, not just for the frame, because an iframe has an
  // empty document before its content arrives.
  ASSERT_TRUE(run.eval_until(
      "main",
      "const f = document.querySelector('iframe[title=\"Email Content\"]');"
      "return !!(f && f.contentDocument && f.contentDocument.getElementById('styled'));"));
  // Gives late loads and scripts time to happen; a count of 0 read at once would prove little.
  std::this_thread::sleep_for(1500ms);
  // The colour shows that the mail's styling was applied, so the absence of the script's mark is
  // not merely due to an empty frame. The mark is looked for on the main window, outside the
  // frame.
  EXPECT_EQ(run.eval("main",
                     "const d = document.querySelector('iframe[title=\"Email Content\"]')"
                     ".contentDocument; return [getComputedStyle(d.getElementById('styled')).color,"
                     " d.title, window.__mailScriptRan === undefined]"),
            json({"rgb(1, 2, 3)", "mail", true}));
  EXPECT_EQ(remote.connections(), 0);
  shot(run, "main-html-mail.png");
  // The item without a subject.
  ASSERT_EQ(run.eval("main",
                     "document.querySelectorAll('[data-testid=message-row]')[1].click(); "
                     "return true;"),
            true);
  ASSERT_TRUE(
      run.eval_until("main",
                     "return document.querySelector('[data-testid=reader-subject]')?.textContent "
                     "=== 'No Subject'"));
}

// Where the element `selector` is in the main window: its centre, in window
// coordinates.
std::pair<int, int> centre_of(ProgramRun& run, const std::string& selector) {
  // The rectangle is relative to the page's visible area, which serves as window coordinates
  // because the page fills the window. A left edge of 100 and a width of 51 give 125.5, rounded to
  // 126.
  const json at = run.eval("main", "const r = document.querySelector(" + json(selector).dump() +
                                       ").getBoundingClientRect();"
                                       "return [Math.round(r.x + r.width / 2), Math.round(r.y + "
                                       "r.height / 2)];");
  EXPECT_TRUE(at.is_array()) << at.dump();
  // A function that returns a value cannot use ASSERT, so a failed lookup is recorded above and
  // the window's corner is returned.
  if (!at.is_array()) return {0, 0};
  return {at[0].get<int>(), at[1].get<int>()};
}

// Runs xdotool with `actions` on the window `xid`, which has the focus first
// ("type" takes every word after it as text, so nothing follows it).
void keys(long long xid, const std::string& actions) {
  const std::string cmd =
      "xdotool windowfocus --sync " + std::to_string(xid) + " sleep 0.1 " + actions;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // xdotool returns once the events are sent; the pause lets the page handle them before the
  // caller reads its state.
  std::this_thread::sleep_for(200ms);
}

// A real click of the left button at (x, y) of window `xid`.
void click_at(long long xid, std::pair<int, int> at) {
  // The pause between move and click lets the page see the pointer arrive first, as it would with
  // a hand on the mouse.
  const std::string cmd = "xdotool mousemove --sync --window " + std::to_string(xid) + " " +
                          std::to_string(at.first) + " " + std::to_string(at.second) +
                          " sleep 0.3 click 1 sleep 0.3";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The open dialogs, by test id.
const char* const kOpenDialogs =
    "return [...document.querySelectorAll('[data-testid$=\"-dialog\"]')].map(d => "
    "d.dataset.testid)";
// Where the focus is: the test id of the dialog that holds it, "none" when no
// element does, "page" when an element behind the dialogs does; and the
// label of the focused control.
const char* const kFocus =
    "const e = document.activeElement;"
    "if (!e || e === document.body) return ['none', ''];"
    "const d = e.closest('[data-testid$=\"-dialog\"]');"
    "return [d ? d.dataset.testid : 'page', e.getAttribute('aria-label') || e.placeholder || "
    "e.textContent.trim()];";

// Uses real input because events made by a script go straight to their target and would not show
// whether a dialog keeps keys and clicks away from the page behind it.
TEST_F(PagesTest, AnOpenDialogHoldsTheRealKeysAndPointer) {
  ProgramRun run(ProgramRun::Options{data});
  ASSERT_TRUE(run.wait_event("main", "shown")) << run.standard_error();
  ASSERT_TRUE(run.wait_event("splashscreen", "closed"));
  ASSERT_TRUE(
      run.eval_until("main", "return !!document.querySelector('[data-testid=main-window]')"));
  std::this_thread::sleep_for(500ms);
  const json state = run.command({{"op", "state"}});
  long long xid = 0;
  for (const auto& w : state["reply"]["windows"]) {
    // Read as a double so that the number is accepted whether it was sent as an integer or with a
    // fraction part; X window ids have at most 32 bits, which a double holds exactly. 0 is no
    // valid window id, so it stands for "not found".
    if (w["label"] == "main") xid = static_cast<long long>(w["xid"].get<double>());
  }
  ASSERT_NE(xid, 0) << state.dump();
  const std::string search = "input[placeholder='Search items...']";
  ASSERT_NO_FATAL_FAILURE(click_at(xid, centre_of(run, search)));
  // The "ab" typed here is the baseline: later text meant for a dialog must not change it.
  ASSERT_NO_FATAL_FAILURE(keys(xid, "type ab"));
  ASSERT_EQ(run.eval("main", "return document.querySelector(" + json(search).dump() + ").value"),
            "ab");

  struct Case {
    const char* opener;  // selector of what opens the dialog
    const char* dialog;
    const char* closer;  // label of the control that closes it
  };
  const Case cases[] = {
      {"button[aria-label='Help'], button[title='Help']", "help-dialog", "Close"},
      {"[data-testid=flat-buttons] button[aria-label='Close']", "quit-dialog", "Cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    // Collects the selector's matches first and buttons reading 'Help' after them, then marks the
    // first one, so that centre_of can find by a plain selector what may have been found by its
    // text.
    const json opener =
        run.eval("main", "const b = [...document.querySelectorAll(" + json(c.opener).dump() +
                             ")].concat([...document.querySelectorAll('button')]"
                             ".filter(b => b.textContent.trim() === 'Help'));"
                             "b[0].dataset.qmOpener = '1'; return b.length;");
    ASSERT_GE(opener.get<int>(), 1) << opener.dump();
    ASSERT_NO_FATAL_FAILURE(click_at(xid, centre_of(run, "[data-qm-opener='1']")));
    // kOpenDialogs ends without a semicolon so that a test can extend its expression. The joined
    // list must equal the one name, so a second open dialog fails too.
    ASSERT_TRUE(
        run.eval_until("main", std::string(kOpenDialogs) + ".join() === '" + c.dialog + "'"))
        << run.eval("main", kOpenDialogs).dump();
    // Its overlay covers the whole window, drawn dimmed.
    EXPECT_EQ(run.eval("main",
                       "const e = document.elementFromPoint(3, innerHeight - 3);"
                       "const d = e && e.closest('[data-testid$=\"-dialog\"]');"
                       "return [d ? d.dataset.testid : String(e && e.tagName), "
                       "getComputedStyle(d || document.body).backgroundColor]"),
              json::array({c.dialog, "rgba(0, 0, 0, 0.1)"}));
    shot(run, std::string("open-") + c.dialog + ".png");
    // Tab forwards and backwards; Enter on every control that does not
    // close the dialog: nothing behind it takes the focus or opens.
    for (const char* key : {"Tab", "shift+Tab"}) {
      // With both directions this makes 28 key presses for each dialog, starting from wherever the
      // focus was when it opened.
      for (int i = 0; i < 14; ++i) {
        ASSERT_NO_FATAL_FAILURE(keys(xid, std::string("key --clearmodifiers ") + key));
        const json focus = run.eval("main", kFocus);
        // Only "page" is wrong here: "none" means that no element has the focus, so nothing behind
        // the dialog has it either.
        ASSERT_NE(focus[0], "page") << key << " " << i << " " << focus.dump();
        const std::string label = focus[1].get<std::string>();
        // Return on one of these would close the dialog or end the program and cut the loop short,
        // so they are only passed over with Tab.
        if (label == c.closer || label == "Quit" || label == "Close") continue;
        ASSERT_NO_FATAL_FAILURE(keys(xid, "key --clearmodifiers Return"));
        ASSERT_EQ(run.eval("main", kOpenDialogs), json::array({c.dialog})) << label;
      }
    }
    // Letters reach nothing behind it.
    ASSERT_NO_FATAL_FAILURE(keys(xid, "type xyz"));
    EXPECT_EQ(run.eval("main", "return document.querySelector(" + json(search).dump() + ").value"),
              "ab");
    // A press on the toolbar behind it reaches nothing either.
    ASSERT_NO_FATAL_FAILURE(click_at(xid, {30, 70}));
    // The same dialog must still be the only one: the click may neither open something from the
    // toolbar nor close it.
    EXPECT_EQ(run.eval("main", kOpenDialogs), json::array({c.dialog}));
    // Finds the closing control by its aria-label or, without one, its text, and marks it for a
    // real click. This mark needs no clearing, as it goes away with the dialog.
    ASSERT_EQ(run.eval("main", "const b = [...document.querySelectorAll('[data-testid=" +
                                   std::string(c.dialog) +
                                   "] button')].find(b => (b.getAttribute('aria-label') || "
                                   "b.textContent.trim()) === '" +
                                   c.closer + "'); b.dataset.qmCloser = '1'; return true;"),
              true);
    ASSERT_NO_FATAL_FAILURE(click_at(xid, centre_of(run, "[data-qm-closer='1']")));
    ASSERT_TRUE(run.eval_until("main", std::string(kOpenDialogs) + ".length === 0"));
    // The focus is back behind it, where it was.
    const json back = run.eval("main", kFocus);
    // A focus dropped to the body would read "none" and fail, so some element behind the dialog
    // must hold it again.
    EXPECT_EQ(back[0], "page") << back.dump();
    // Clears the mark before the next case, since centre_of takes the first match and could
    // otherwise click the old opener.
    run.eval("main",
             "document.querySelector('[data-qm-opener]').removeAttribute('data-qm-opener')");
  }
  shot(run, "dialog-focus-after.png");
}

}  // namespace
}  // namespace qm::testing
