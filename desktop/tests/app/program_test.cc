// The real desktop program under Xvfb (the test build with its control
// hook): its windows, the command bridge, events, the access policy, web
// storage across a restart, and where secrets go.
#include "command_output.h"
#include "page_scripts.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The state record of the window with this label, or null when the program lists no such window,
// as after it has closed.
json window_state(ProgramRun& run, const std::string& label) {
  json s = run.command({{"op", "state"}});
  for (const auto& w : s["reply"]["windows"]) {
    if (w["label"] == label) return w;
  }
  return nullptr;
}

// Asks the main page to close its window. The program may end before the
// evaluation is answered, so the answer is not looked at.
void close_main(ProgramRun& run) {
  run.eval("main", "window.__QM__.invoke('window|close'); return true;");
}

bool is_png(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char sig[8] = {};
  in.read(sig, 8);
  // A PNG file starts with one byte that is no letter, then "PNG", hence the offset of 1. The read
  // count is tested first, so file_size is not asked about a missing file, for which it would
  // throw. The size bound turns down a picture with next to nothing in it.
  return in.gcount() == 8 && std::string(sig + 1, 3) == "PNG" && fs::file_size(path) > 1000;
}

// Each test has one data folder, and every start() in it uses that folder, so a second program
// finds what the first one stored. The program belongs to the test body and is gone before
// TearDown removes the folder under it.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { data = make_temp_folder("qm-data"); }
  void TearDown() override { fs::remove_all(data); }
  std::unique_ptr<ProgramRun> start() {
    return std::make_unique<ProgramRun>(ProgramRun::Options{data, false, {}});
  }
  std::string data;
};

TEST_F(ProgramTest, ShowsTheSplashThenSwitchesToTheMainWindow) {
  auto run = start();
  // The states below must be read between the splash page's load and its switch to the main
  // window, so nothing slow may come before them.
  ASSERT_TRUE(run->wait_event("splashscreen", "loaded")) << run->standard_error();

  json splash = window_state(*run, "splashscreen");
  json main = window_state(*run, "main");
  ASSERT_FALSE(splash.is_null());
  ASSERT_FALSE(main.is_null()) << "main exists from the start";
  EXPECT_TRUE(splash["visible"].get<bool>());
  EXPECT_TRUE(splash["mapped"].get<bool>());
  EXPECT_FALSE(main["visible"].get<bool>());
  EXPECT_FALSE(main["mapped"].get<bool>());
  EXPECT_FALSE(splash["decorated"].get<bool>());
  EXPECT_EQ(splash["width"], 700);
  EXPECT_EQ(splash["height"], 450);
  EXPECT_EQ(main["width"], 1000);
  EXPECT_EQ(main["height"], 700);
  // With these sizes the splash belongs at x = 580 / 2 = 290 and y = 350 / 2 = 175.
  EXPECT_EQ(splash["x"], (1280 - 700) / 2) << "centred on the 1280 x 800 screen";
  EXPECT_EQ(splash["y"], (800 - 450) / 2);

  // As the X server sees it.
  const auto xid = std::to_string(splash["xid"].get<long long>());
  // IsViewable means that the window and its ancestors are mapped, which checks the program's own
  // "mapped" against the server. The window tree lists titles in quotes, so the quoted search
  // matches a whole title.
  EXPECT_NE(command_output("xwininfo -id " + xid).find("IsViewable"), std::string::npos);
  EXPECT_EQ(command_output("xwininfo -root -tree").find("\"Quillmere\""), std::string::npos)
      << "main is not mapped yet";

  const std::string artifacts = artifact_folder();
  json shot = run->command(
      {{"op", "snapshot"}, {"window", "splashscreen"}, {"path", artifacts + "/splashscreen.png"}});
  ASSERT_TRUE(shot.contains("reply")) << shot.dump();
  EXPECT_TRUE(is_png(artifacts + "/splashscreen.png"));

  // The splash page switches 4000 ms after it has loaded.
  ASSERT_TRUE(run->wait_event("splashscreen", "closed")) << run->standard_error();
  // wait_event is also true for events already past, so these two waits say nothing about order.
  // The order is read from the event list below, where both entries are now sure to be found.
  ASSERT_TRUE(run->wait_event("main", "shown"));
  auto events = run->events();
  auto shown = std::find(events.begin(), events.end(), "main:shown");
  auto closed = std::find(events.begin(), events.end(), "splashscreen:closed");
  EXPECT_LT(shown - events.begin(), closed - events.begin())
      << "main is shown before the splash closes";

  json after = run->command({{"op", "state"}});
  // The closed splash must have left the list altogether, not just be hidden; that also makes
  // element 0 the main window.
  ASSERT_EQ(after["reply"]["windows"].size(), 1u) << after.dump();
  main = after["reply"]["windows"][0];
  EXPECT_EQ(main["label"], "main");
  EXPECT_TRUE(main["visible"].get<bool>());
  EXPECT_TRUE(main["mapped"].get<bool>());
  const auto main_xid = std::to_string(main["xid"].get<long long>());
  EXPECT_NE(command_output("xwininfo -id " + main_xid).find("IsViewable"), std::string::npos);
  EXPECT_EQ(command_output("xwininfo -root -tree").find("\"Splashscreen\""), std::string::npos);

  // A shown window may still have an empty page. Waiting for this element makes sure that the
  // picture has the page's content in it.
  ASSERT_TRUE(
      run->eval_until("main", "return !!document.querySelector('[data-testid=main-window]')"));
  shot = run->command({{"op", "snapshot"}, {"window", "main"}, {"path", artifacts + "/main.png"}});
  ASSERT_TRUE(shot.contains("reply")) << shot.dump();
  EXPECT_TRUE(is_png(artifacts + "/main.png"));

  // Closing the last window ends the program.
  close_main(*run);
  EXPECT_EQ(run->wait_exit(), 0);
}

TEST_F(ProgramTest, APageReceivesACommandsValueAndRejectionTexts) {
  auto run = start();
  ASSERT_TRUE(run->wait_event("main", "loaded")) << run->standard_error();

  json exists = run->invoke("main", "check_file_exists", {{"path", "/"}});
  EXPECT_EQ(exists, json({{"ok", true}, {"value", true}}));
  // Without its argument the command is refused before it runs, and the text names both the
  // argument and the command.
  json missing = run->invoke("main", "check_file_exists", json::object());
  EXPECT_EQ(missing["error"],
            "invalid args `path` for command `check_file_exists`: command check_file_exists "
            "missing required key path");
  // Command names are matched by case: the capital C alone makes this one unknown.
  json unknown = run->invoke("main", "Check_file_exists", {{"path", "/"}});
  EXPECT_EQ(unknown, json({{"ok", false}, {"error", "Command Check_file_exists not found"}}));
}

// A rejection quotes at most the start of a page's input: however long the
// input (20 MB here, made in the page), the text stays short and still
// names what the page sent.
TEST_F(ProgramTest, ARejectionOfALongInputNamesItsStartAndStaysShort) {
  auto run = start();
  ASSERT_TRUE(run->wait_event("main", "loaded")) << run->standard_error();
  // Each call's name and arguments; "$big" stands for the long input.
  const json calls = json::array({
      {"$big", json::object()},
      {"opener|open_url", {{"url", "ftp://$big"}}},
      {"opener|reveal_item_in_dir", {{"path", "/$big"}}},
      {"process|execute", {{"program", "$big"}}},
      {"path|resolve_directory", {{"directory", "$big"}}},
      {"fs|read_text_file", {{"path", "/$big"}}},
      {"fs|write_text_file", {{"path", "/$big"}, {"contents", "x"}}},
      {"scan_for_pst_files", {{"folderPath", "$big"}}},
  });
  // The page replaces "$big" itself, so the command sent to the program stays small and the long
  // text first travels in the page's own call. 20 << 20 is 20,971,520 characters. Each rejection
  // comes back as its length and first 400 characters, which keeps the answer small too. A call
  // that was not rejected leaves null, so the results stay in step with the calls.
  const json got = run->eval("main",
                             R"(
    const big = 'start-of-input/' + 'x'.repeat(20 << 20);
    const fill = (v) => typeof v === 'string' ? v.replace('$big', big)
        : v && typeof v === 'object' ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, fill(x)]))
        : v;
    const texts = [];
    for (const [name, args] of )" +
                                 calls.dump() + R"() {
      try {
        await window.__QM__.invoke(fill(name), fill(args));
        texts.push(null);
      } catch (e) {
        const text = String(e);
        texts.push({length: text.length, start: text.slice(0, 400)});
      }
    }
    return texts;)",
                             std::chrono::minutes(5));
  // A failed evaluation gives an object with eval_error instead of the list, and the test then
  // stops here with its text.
  ASSERT_TRUE(got.is_array()) << got.dump().substr(0, 400);
  ASSERT_EQ(got.size(), calls.size());
  // The prefix has 15 characters, so with 85 more the text must quote at least the first 100
  // characters of the input, while the whole of it stays under 400.
  const std::string start = "start-of-input/" + std::string(85, 'x');
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].dump());
    ASSERT_TRUE(got[i].is_object()) << "not rejected";
    EXPECT_LT(got[i]["length"].get<std::size_t>(), 400u) << got[i]["start"];
    EXPECT_NE(got[i]["start"].get<std::string>().find(start), std::string::npos) << got[i]["start"];
  }
}

TEST_F(ProgramTest, ShellOperationsFollowTheAccessPolicy) {
  auto run = start();
  ASSERT_TRUE(run->wait_event("splashscreen", "loaded")) << run->standard_error();
  // Both pages are called below, so both must have loaded.
  ASSERT_TRUE(run->wait_event("main", "loaded"));

  // The splash page: no shell operation, but the program's own commands.
  for (const char* op : {"window|minimize", "dialog|open", "event|listen"}) {
    // The refusal comes from the window's permissions: the same window|minimize succeeds from the
    // main page further down.
    EXPECT_EQ(run->invoke("splashscreen", op)["error"],
              std::string("Command ") + op + " not allowed by ACL");
  }
  EXPECT_EQ(run->invoke("splashscreen", "check_file_exists", {{"path", "/"}})["value"], true);

  // The main page: granted operations run, with their scopes.
  EXPECT_EQ(run->invoke("main", "opener|open_path", {{"path", "/tmp"}})["error"],
            "Command opener|open_path not allowed by ACL");
  // The joined parts need not exist, so this tests the text handling alone.
  EXPECT_EQ(
      run->invoke("main", "path|join", {{"paths", {"/a/b", "QM-export", "log.txt"}}})["value"],
      "/a/b/QM-export/log.txt");
  EXPECT_EQ(run->invoke("main", "path|dirname", {{"path", "/a/b/c.pst"}})["value"], "/a/b");
  EXPECT_TRUE(run->invoke("main", "path|resolve_directory", {{"directory", "desktop"}})["value"]
                  .is_string());
  // The operation itself is granted to the main page, as the different wording shows; here it is
  // the URL that lies outside the scope.
  EXPECT_EQ(run->invoke("main", "opener|open_url", {{"url", "file:///etc/passwd"}})["error"],
            "Not allowed to open url file:///etc/passwd");
  EXPECT_FALSE(run->invoke("main", "process|open", {{"path", "/home"}})["ok"].get<bool>());
  EXPECT_TRUE(run->invoke("main", "window|minimize")["ok"].get<bool>());

  const std::string target = data + "/Export_Log_1.txt";
  // The same write is tried before and after the pick, so the pick is the one thing that can
  // change the outcome. The refused try must not leave even an empty file.
  json refused =
      run->invoke("main", "fs|write_text_file", {{"path", target}, {"contents", "line 1\nline 2"}});
  EXPECT_EQ(refused["error"], "forbidden path: " + target);
  EXPECT_FALSE(fs::exists(target));

  // As if the user had chosen the file in the save dialog.
  ASSERT_TRUE(run->command({{"op", "pick"}, {"path", target}}).contains("reply"));
  json written =
      run->invoke("main", "fs|write_text_file", {{"path", target}, {"contents", "line 1\nline 2"}});
  ASSERT_TRUE(written["ok"].get<bool>()) << written.dump();
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "line 1\nline 2");
  // The pick covers the chosen file and not its folder: a neighbour in the same folder is still
  // refused.
  const std::string other = data + "/other.txt";
  EXPECT_EQ(
      run->invoke("main", "fs|write_text_file", {{"path", other}, {"contents", "x"}})["error"],
      "forbidden path: " + other);
}

// A shell operation's optional argument of the wrong type refuses the call
// with the argument reader's text, before any dialog opens.
TEST_F(ProgramTest, ShellOperationsRefuseOptionalArgumentsOfTheWrongType) {
  auto run = start();
  ASSERT_TRUE(run->wait_event("main", "loaded")) << run->standard_error();
  const struct {
    const char* op;
    json args;
    std::string error;
  } cases[] = {
      {"dialog|open",
       {{"multiple", "yes"}},
       "invalid args `multiple` for command `dialog|open`: invalid type: string \"yes\", expected "
       "a boolean"},
      {"dialog|open",
       {{"filters", {{{"name", "Outlook"}, {"extensions", "pst"}}}}},
       "invalid args `filters[0].extensions` for command `dialog|open`: invalid type: string "
       "\"pst\", expected a sequence"},
      {"dialog|save",
       {{"defaultPath", 7}},
       "invalid args `defaultPath` for command `dialog|save`: invalid type: integer `7`, expected "
       "a string"},
      {"dialog|message",
       {{"message", "done"}, {"title", false}},
       "invalid args `title` for command `dialog|message`: invalid type: boolean `false`, "
       "expected a string"},
  };
  // The whole answer is compared, so a changed word in the text fails as surely as an accepted
  // call. The second case shows how the text leads to a nested value, filters[0].extensions.
  for (const auto& c : cases) {
    EXPECT_EQ(run->invoke("main", c.op, c.args), json({{"ok", false}, {"error", c.error}}))
        << c.op << " " << c.args.dump();
  }
}

// A page names the file to save, never the folder: a suggested name with
// folders in it opens the dialog where a bare name would.
TEST_F(ProgramTest, TheSaveDialogTakesNoFolderFromASuggestedName) {
  auto run = start();
  ASSERT_TRUE(run->wait_event("main", "shown")) << run->standard_error();
  // The folder has to exist: otherwise a dialog that did follow the suggested path might fall back
  // to another folder, and the test would prove nothing.
  const std::string trap = data + "/autostart";
  fs::create_directories(trap);
  const std::string suggested = trap + "/evil.desktop";
  // The dialog's promise is kept on the window object and not awaited, because it settles after
  // the dialog is answered, and that is this test's next step. Awaiting it here would hold up the
  // evaluation until its time limit. A rejection becomes an object, so the string check below
  // fails and prints the reason.
  ASSERT_EQ(run->eval("main",
                      "window.qmSaved = window.__QM__.invoke('dialog|save', "
                      "{defaultPath: " +
                          json(suggested).dump() + "}).catch(e => ({failed: e})); return true;"),
            true);
  // A fatal failure inside a helper returns from the helper alone; this macro makes it end the
  // test as well, before the wait for a dialog nobody answered.
  ASSERT_NO_FATAL_FAILURE(accept_dialog("Save"));
  const json chosen = run->eval("main", "return await window.qmSaved;");
  ASSERT_TRUE(chosen.is_string()) << chosen.dump();
  const fs::path path = chosen.get<std::string>();
  // The suggested name survives while its folder does not.
  EXPECT_EQ(path.filename(), "evil.desktop");
  EXPECT_NE(path.parent_path(), fs::path(trap));
}

// A save dialog opens in the user's download folder, not in the program's
// working folder, and then in the folder the last save of the run went to.
TEST_F(ProgramTest, TheSaveDialogOpensInDownloadsThenTheLastFolderUsed) {
  // The download folder as the user's folder settings name it, and in a home
  // without those settings.
  for (const bool settings : {true, false}) {
    SCOPED_TRACE(settings ? "with user-dirs.dirs" : "without user-dirs.dirs");
    // Each round gets a home of its own, so no folder remembered from the first can decide where
    // the second one's dialog opens.
    const std::string home = make_temp_folder("qm-home");
    fs::create_directories(home + "/.config");
    fs::create_directories(home + "/Downloads");
    fs::create_directories(home + "/kept");
    if (settings)
      std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    // The home is set for the program alone; the test process keeps its own.
    auto run = std::make_unique<ProgramRun>(
        ProgramRun::Options{data, false, {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}}});
    ASSERT_TRUE(run->wait_event("main", "shown")) << run->standard_error();
    // Opens the dialog with a suggested name and returns the chosen path. With `typed` empty the
    // suggestion is accepted as it stands; otherwise the typed path takes its place.
    const auto save = [&](const std::string& name, const std::string& typed) {
      EXPECT_EQ(run->eval("main",
                          "window.qmSaved = window.__QM__.invoke('dialog|save', "
                          "{defaultPath: " +
                              json(name).dump() + "}).catch(e => ({failed: e})); return true;"),
                true);
      if (typed.empty()) {
        accept_dialog("Save");
      } else {
        type_into_dialog("Save", typed);
      }
      return run->eval("main", "return await window.qmSaved;");
    };
    // The three saves build on each other. The first shows the starting folder, the second moves
    // to "kept" by a typed path, and the third gives a bare name and must land in "kept" without
    // being told.
    EXPECT_EQ(save("report.pdf", ""), home + "/Downloads/report.pdf")
        << "working folder: " << fs::current_path();
    EXPECT_EQ(save("Export_Log_1.txt", home + "/kept/log.txt"), home + "/kept/log.txt");
    EXPECT_EQ(save("second.pdf", ""), home + "/kept/second.pdf");
    // The program has to end before its home is removed, or it could still write there.
    run.reset();
    fs::remove_all(home);
  }
}

// Moves the pointer to (x, y) of window `xid` and runs the xdotool
// `actions` there.
void pointer(const json& xid, int x, int y, const std::string& actions) {
  // The actions run in the same xdotool call after the move, and --sync holds them back until the
  // pointer has arrived. Coordinates count from the window's corner, so they follow the window
  // when it moves.
  const std::string cmd = "xdotool mousemove --sync --window " +
                          std::to_string(xid.get<long long>()) + " " + std::to_string(x) + " " +
                          std::to_string(y) + " " + actions;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A drag of the frameless window starts only while the button that began it
// is held: a call that comes after its release leaves the window in place.
TEST_F(ProgramTest, TheWindowMovesOnlyWhileTheButtonIsHeld) {
  auto run = start();
  ASSERT_TRUE(run->wait_event("main", "shown")) << run->standard_error();
  // The main window is shown before the splash closes, so without this wait the splash could still
  // lie over it and take the click.
  ASSERT_TRUE(run->wait_event("splashscreen", "closed"));
  const json before = window_state(*run, "main");
  ASSERT_TRUE(before.is_object());
  const json xid = json(static_cast<long long>(before["xid"].get<double>()));

  // Press and release are both over when this returns, so the drag request below is sure to come
  // late.
  ASSERT_NO_FATAL_FAILURE(pointer(xid, 500, 400, "mousedown 1 sleep 0.1 mouseup 1 sleep 0.5"));
  const json late = run->invoke("main", "window|start_dragging");
  EXPECT_EQ(late, json({{"ok", false}, {"error", "no pointer button is pressed"}}));
  // Moves the pointer 150 right and 100 down from the click. A drag begun by the late call would
  // carry the window along and change the position compared next.
  ASSERT_NO_FATAL_FAILURE(pointer(xid, 650, 500, "sleep 0.5"));
  const json after = window_state(*run, "main");
  EXPECT_EQ(after["x"], before["x"]);
  EXPECT_EQ(after["y"], before["y"]);

  // While held, the window follows the pointer.
  ASSERT_NO_FATAL_FAILURE(pointer(xid, 500, 400, "mousedown 1 sleep 0.2"));
  // The button stays down between separate xdotool calls, so it is still held when the page asks
  // for the drag.
  EXPECT_EQ(run->invoke("main", "window|start_dragging")["ok"], true);
  // The pause before the release gives the window time to follow. Any change of x is enough, since
  // the exact distance is not what this test is about.
  ASSERT_NO_FATAL_FAILURE(pointer(xid, 560, 440, "sleep 0.3 mouseup 1 sleep 0.5"));
  const json moved = window_state(*run, "main");
  EXPECT_NE(moved["x"], before["x"]);
}

TEST_F(ProgramTest, EngineOutputLinesAndFileDropsReachThePage) {
  auto run = start();
  ASSERT_TRUE(run->wait_event("main", "loaded")) << run->standard_error();
  // The main page reads the folder records from its mount on; a listener of
  // the test's own sees every line.
  ASSERT_TRUE(
      run->eval_until("main", "return !!document.querySelector('[data-testid=main-window]')"));
  // The listener is in place before the command is sent, because a line sent earlier would be lost
  // to it.
  ASSERT_EQ(run->eval("main",
                      "window.__lines = []; await window.__QM__.listen('sidecar-log', e => "
                      "window.__lines.push(e.payload)); return true;"),
            true);

  json reply = run->invoke("main", "execute_sidecar",
                           {{"request",
                             {{"Command", "list-folders-streaming"},
                              {"PstPath", "/tmp/demo.pst"},
                              {"IsCorrupt", false}}}});
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump() << run->standard_error();
  // The lines come as events apart from the command's answer, so the page is polled for them. The
  // first one must carry the marker and the path given in the request.
  EXPECT_TRUE(run->eval_until("main",
                              "return window.__lines.length > 0 && "
                              "window.__lines[0].startsWith('PROGRESS_JSON:') && "
                              "window.__lines[0].includes('/tmp/demo.pst');"));
  // The root record alone makes an archive of the main window.
  EXPECT_TRUE(run->eval_until("main",
                              "return [...document.querySelectorAll('[data-testid=archive-row]')]"
                              ".some(r => r.textContent.includes('Demo Mailbox'));"));

  // The shell's own file drops, with their paths.
  json listening = run->eval("main",
                             "window.__drops = []; await window.__QM__.listen('drag-drop', e => "
                             "window.__drops.push(e.payload.paths)); return true;");
  // Registering has to be finished before the drop, for the same reason as with the lines above.
  ASSERT_EQ(listening, true);
  run->command({{"op", "drop"}, {"window", "main"}, {"paths", {"/tmp/a.pst", "/tmp/folder"}}});
  // Comparing the whole list as text demands exactly one drop, with both paths in their order.
  EXPECT_TRUE(run->eval_until(
      "main", "return JSON.stringify(window.__drops) === '[[\"/tmp/a.pst\",\"/tmp/folder\"]]'"));
}

// An event's payload keeps a "__proto__" key as a key of its own, short or
// long, as an answer's value does.
TEST_F(ProgramTest, AnEventsPayloadKeepsAProtoKey) {
  auto run = start();
  ASSERT_TRUE(run->wait_event("main", "loaded")) << run->standard_error();
  // JSON.parse makes "__proto__" an ordinary key, where an object literal would set the prototype
  // instead. The paddings are empty, 300 << 10 = 307,200 letters, and 102,400 quotes, which double
  // to 204,800 characters once escaped. The loop waits for all three events, since they may arrive
  // after the emitting calls have returned.
  const json got = run->eval("main", R"(
    const heard = [];
    await window.__QM__.listen('qm-proto', (e) => heard.push(e.payload));
    for (const pad of ['', 'p'.repeat(300 << 10), '"'.repeat(100 << 10)]) {
      const payload = JSON.parse('{"__proto__":{"a":1},"b":' + JSON.stringify(pad) + '}');
      await window.__QM__.invoke('event|emit', {event: 'qm-proto', payload});
    }
    while (heard.length < 3) await new Promise((r) => setTimeout(r, 20));
    return heard.map((p) => ({own: Object.prototype.hasOwnProperty.call(p, '__proto__'),
                              plain: Object.getPrototypeOf(p) === Object.prototype,
                              keys: Object.keys(p)}));)");
  // A payload that lost the key to its prototype would differ in all three fields: no own key,
  // another prototype and "b" alone in the list.
  const json kept = {{"own", true}, {"plain", true}, {"keys", {"__proto__", "b"}}};
  EXPECT_EQ(got, json::array({kept, kept, kept}));
}

TEST_F(ProgramTest, WebStorageSurvivesARestart) {
  {
    auto run = start();
    ASSERT_TRUE(run->wait_event("main", "loaded")) << run->standard_error();
    EXPECT_EQ(run->eval("main",
                        "localStorage.setItem('auth_imap_serverName', 'imap.example.org');"
                        "return localStorage.getItem('auth_imap_serverName');"),
              "imap.example.org");
    // The program ends when its last window closes, so the splash must be gone before the main
    // window is closed.
    ASSERT_TRUE(run->wait_event("splashscreen", "closed"));
    close_main(*run);
    ASSERT_EQ(run->wait_exit(), 0) << run->standard_error();
  }
  // The first program has ended and its object is gone with the block, so the value can come only
  // from the shared data folder.
  auto again = start();
  ASSERT_TRUE(again->wait_event("main", "loaded")) << again->standard_error();
  EXPECT_EQ(again->eval("main", "return localStorage.getItem('auth_imap_serverName');"),
            "imap.example.org");
}

TEST_F(ProgramTest, SecretsGoToTheKeyringNotToWebStorage) {
  // The process number makes the secret differ between test runs, so an entry left in the keyring
  // by an earlier run is not taken for this one.
  const std::string secret = "client-secret-" + std::to_string(getpid()) + "-Zq9";
  {
    auto run = start();
    ASSERT_TRUE(run->wait_event("main", "loaded")) << run->standard_error();
    json set = run->invoke("main", "credential_set",
                           {{"key", "auth_office365_clientSecret"}, {"value", secret}});
    ASSERT_TRUE(set["ok"].get<bool>()) << set.dump();
    EXPECT_EQ(
        run->invoke("main", "credential_get", {{"key", "auth_office365_clientSecret"}})["value"],
        secret);
    // An ordinary value goes into web storage as well, so the search that follows has something to
    // look through.
    run->eval("main", "localStorage.setItem('auth_office365_email', 'a@b.example'); return true;");
    EXPECT_EQ(run->eval("main",
                        "return Object.keys(localStorage).some(k => "
                        "(localStorage.getItem(k) || '').includes('client-secret-'));"),
              false);
    ASSERT_TRUE(run->wait_event("splashscreen", "closed"));
    close_main(*run);
    // The files are searched after the program has ended, so what it writes on closing is searched
    // too.
    ASSERT_EQ(run->wait_exit(), 0) << run->standard_error();
  }
  // Nothing the web view keeps holds the secret; the keyring does.
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find(secret), std::string::npos) << e.path();
  }
  // Without this count an empty folder would pass the search above without a single file having
  // been read.
  EXPECT_GT(files, 0u) << "the web view keeps its data in the data folder";
  // secret-tool asks the keyring without the program's help, so a program that merely remembered
  // the value could not pass.
  EXPECT_EQ(
      command_output(
          "secret-tool lookup application com.kestrova.quillmere key auth_office365_clientSecret"),
      secret);

  // A new process has nothing in memory, so it must fetch the secret from the keyring.
  auto again = start();
  ASSERT_TRUE(again->wait_event("main", "loaded"));
  EXPECT_EQ(
      again->invoke("main", "credential_get", {{"key", "auth_office365_clientSecret"}})["value"],
      secret);
  EXPECT_TRUE(
      again->invoke("main", "credential_delete", {{"key", "auth_office365_clientSecret"}})["ok"]
          .get<bool>());
  // A missing entry is a null value and not a rejection. The deletion also leaves the session's
  // keyring without this test's entry.
  EXPECT_EQ(
      again->invoke("main", "credential_get", {{"key", "auth_office365_clientSecret"}})["value"],
      nullptr);
}

// The session's keyring stopped: it holds the Secret Service's name and
// never answers.
TEST_F(ProgramTest, AKeyringThatNeverAnswersHoldsUpNoPathTest) {
  auto run = start();
  ASSERT_TRUE(run->wait_event("main", "loaded")) << run->standard_error();
  // Asks the bus which process owns the keyring's name. The reply ends in the number, as in
  // "uint32 4321", so the text after the last space is 4321.
  const std::string owner = command_output(
      "dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets");
  const pid_t keyring = static_cast<pid_t>(std::atol(owner.substr(owner.rfind(' ') + 1).c_str()));
  // Text without a number reads as 0, and kill with 0 would stop the test's whole process group,
  // so the test must end here in that case.
  ASSERT_GT(keyring, 0) << owner;
  // A stopped process keeps its connection and its name on the bus, so calls to it wait; had it
  // been killed, they could fail at once and the test would show nothing.
  ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
  // The path test is answered while every credential call still waits for
  // the bus's time-out: none has ended when it comes.
  json r = run->eval("main", R"(
    window.__credentialsEnded = 0;
    const ended = (g) => { window.__credentialsEnded += 1; return g; };
    window.__credentialCalls = Array.from({length: 12}, (_, i) =>
      window.__QM__.invoke('credential_get', {key: 'k' + i}).then(
        (v) => ended({ok: true, v}), (e) => ended({ok: false, e})));
    await new Promise((done) => setTimeout(done, 200));
    const began = performance.now();
    const exists = await window.__QM__.invoke('check_file_exists', {path: '/'});
    return {exists, credentialsEnded: window.__credentialsEnded,
            ms: Math.round(performance.now() - began)};
  )",
                     120s);
  std::printf("check_file_exists while the keyring hangs: %s\n", r.dump().c_str());
  EXPECT_EQ(r["exists"], true) << r.dump();
  // The count is taken right after the path test's answer. Zero shows that all twelve calls were
  // still waiting then, so the answer did not depend on one of them finishing first.
  EXPECT_EQ(r["credentialsEnded"], 0) << "the path test waited for the keyring: " << r.dump();
  // Each credential call ends with the bus's time-out, in bounded time.
  r = run->eval("main", R"(
    const began = performance.now();
    const got = await Promise.all(window.__credentialCalls);
    return {failed: got.filter((g) => !g.ok).length, ms: Math.round(performance.now() - began)};
  )",
                120s);
  ::kill(keyring, SIGCONT);
  // The keyring is running again by now, so a failed check below does not leave it stopped for
  // later tests.
  std::printf("credential calls while the keyring hangs: %s\n", r.dump().c_str());
  // Every call must end in a rejection. A failed evaluation has no such field, which reads as null
  // and fails here as well.
  EXPECT_EQ(r["failed"], 12) << r.dump() << run->standard_error();
  // A missing time counts as 1e9 ms, far over the bound, so an evaluation that gave no time cannot
  // pass as a quick one.
  EXPECT_LT(r.value("ms", 1e9), 60000) << r.dump();
}

TEST_F(ProgramTest, WithoutADisplayStartUpEndsWithStatus101) {
  ProgramRun run(ProgramRun::Options{data, true, {}});
  // The program has to end by itself: nothing here closes a window or sends a signal. Status 101
  // also tells this end from 127, which the child gives when the program could not be started.
  EXPECT_EQ(run.wait_exit(), 101);
  EXPECT_NE(run.standard_error().find("error while running the application: "), std::string::npos)
      << run.standard_error();
}

}  // namespace
}  // namespace qm::testing
