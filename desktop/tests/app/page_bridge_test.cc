// The page bridge of the real program under hostile and heavy input: calls
// whose arguments the shell cannot read, nesting beyond any limit, very long
// open targets, engine output in bulk, and the content-security policy of the
// pages and of mail shown in a sandboxed frame.
#include "program_run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A loopback TCP server that only counts the connections made to it.
class CountingServer {
 public:
  CountingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen on the loopback address");
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) {
          ++connections_;
          close(c);
        }
      }
    });
  }
  ~CountingServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { data = make_temp_folder("qm-data"); }
  void TearDown() override { fs::remove_all(data); }

  std::unique_ptr<ProgramRun> start(std::map<std::string, std::string> env = {},
                                    int open_file_limit = 0) {
    auto run = std::make_unique<ProgramRun>(
        ProgramRun::Options{data, false, std::move(env), open_file_limit});
    EXPECT_TRUE(run->wait_event("main", "loaded")) << run->standard_error();
    return run;
  }

  // Starts the program with a scripted engine that runs `steps`.
  std::unique_ptr<ProgramRun> start_scripted(const std::string& steps) {
    const std::string scenario = data + "/engine.scenario";
    std::ofstream(scenario) << steps;
    return start({{"QM_ENGINE_SCENARIO", scenario}});
  }

  // The program still answers its pages. The bound only guards against a
  // hang: a loaded machine may take long to hand over what is queued ahead.
  static void expect_alive(ProgramRun& run) {
    EXPECT_EQ(run.invoke("main", "check_file_exists", {{"path", "/"}}, 180s),
              json({{"ok", true}, {"value", true}}))
        << run.standard_error();
    EXPECT_FALSE(run.wait_exit(0ms).has_value()) << "the program ended";
  }

  std::string data;
};

// A JavaScript expression that calls `command` with the arguments given as
// script text, and gives {ok, value} or {ok, error}.
std::string call_js(const std::string& command, const std::string& args_js) {
  return "try { return {ok: true, value: await window.__QM__.invoke(" + json(command).dump() +
         ", " + args_js + ")}; } catch (e) { return {ok: false, error: e}; }";
}

// Thousands of sign-in listeners under the usual limit of 1,024 descriptors:
// those past what the limit leaves are refused with the system's text, and
// the program keeps the descriptors it needs for itself and its pages.
TEST_F(PageBridgeTest, AFloodOfSignInListenersLeavesTheProgramItsDescriptors) {
  auto run = start({}, 1024);

  ASSERT_EQ(run->eval("main", R"(
    window.qmRefused = 0;
    window.qmRefusal = '';
    for (let i = 0; i < 3000; ++i) {
      window.__QM__.invoke('start_oauth_server', {port: 20000 + i, state: 'flood'}).catch(e => {
        window.qmRefused += 1;
        if (String(e).includes('Too many open files')) window.qmRefusal = String(e);
      });
    }
    return true;)"),
            true);
  ASSERT_TRUE(run->eval_until("main", "return window.qmRefused >= 2000;", 300s))
      << run->eval("main", "return window.qmRefused;") << run->standard_error();
  EXPECT_NE(run->eval("main", "return window.qmRefusal;")
                .get<std::string>()
                .find("Cannot open a socket for 127.0.0.1:"),
            std::string::npos);
  expect_alive(*run);
  // The page still draws and evaluates: a new document loads. The old one
  // is marked, so that the wait is for the new one (the old one stays
  // complete until the reload replaces it, and a call made to it then is
  // never answered).
  ASSERT_EQ(run->eval("main", "window.qmOldDocument = true; location.reload(); return true;"),
            true);
  EXPECT_TRUE(run->eval_until("main",
                              "return !window.qmOldDocument && document.readyState === "
                              "'complete' && !!window.__QM__;",
                              120s))
      << run->standard_error();
  expect_alive(*run);
}

// A document that reloads itself with calls still waiting: their answers
// belong to the document that made them and reach no later one, whose calls
// are numbered from the start again.
TEST_F(PageBridgeTest, AnswersOfAReloadedDocumentReachNoLaterOne) {
  // Every request takes 400 ms: the old document's answers come while the
  // new one waits for its own.
  auto run = start_scripted("handshake\nloop\nread\nsleep 400\necho\n");
  ASSERT_EQ(run->eval("main", R"(
    for (let i = 0; i < 20; i++)
      window.__QM__.invoke('execute_sidecar', {request: {from: 'old', i}}).catch(() => {});
    window.qmOldDocument = true;
    setTimeout(() => location.reload(), 0);
    return true;
  )"),
            true);
  ASSERT_TRUE(run->eval_until("main",
                              "return !window.qmOldDocument && document.readyState === "
                              "'complete' && !!window.__QM__;",
                              120s))
      << run->standard_error();
  json r = run->eval("main", R"(
    const got = await Promise.all(Array.from({length: 20}, (_, i) =>
      window.__QM__.invoke('execute_sidecar', {request: {from: 'new', i}})
        .then((v) => (v.echo && v.echo.from === 'new' && v.echo.i === i ? 'own' : JSON.stringify(v)),
              (e) => 'rejected: ' + e)));
    return got.filter((g) => g !== 'own');
  )",
                     300s);
  EXPECT_EQ(r, json::array()) << run->standard_error();
  expect_alive(*run);
}

TEST_F(PageBridgeTest, EveryCallIsAnsweredEvenWhenItsArgumentsCannotBeRead) {
  auto run = start();
  struct Case {
    const char* command;
    const char* args_js;  // script text
  };
  const Case cases[] = {
      {"check_file_exists", "{path: '\\ud800'}"},     // a lone high surrogate
      {"check_file_exists", "{path: 'a\\udc00b'}"},   // a lone low surrogate
      {"execute_sidecar", "{request: ['\\udbff']}"},  // deeper inside
      {"path|join", "{paths: ['/a', '\\ud83d']}"},    // one of the shell's own operations
      {"event|emit", "{event: 'x', payload: '\\ud800'}"},
  };
  for (const auto& c : cases) {
    json r = run->eval("main", call_js(c.command, c.args_js), 20s);
    ASSERT_FALSE(r.contains("eval_error")) << c.command << " " << c.args_js << ": never answered";
    EXPECT_EQ(r["ok"], false) << r.dump();
    const std::string text = r.value("error", "");
    EXPECT_EQ(text.rfind("invalid args for command `" + std::string(c.command) + "`: ", 0), 0u)
        << text;
    EXPECT_NE(text.find("surrogate"), std::string::npos) << text;
  }
  // A command name that is no valid text is answered too.
  json r = run->eval("main", call_js("check_\\ud800", "{path: '/'}"), 20s);
  ASSERT_FALSE(r.contains("eval_error"));
  EXPECT_EQ(r["ok"], false);
  expect_alive(*run);
}

TEST_F(PageBridgeTest, NestingBeyondTheLimitIsRejectedAndWithinItArrivesIntact) {
  auto run = start();
  // A page value nested 5,000 deep, through the page API.
  const std::string deep =
      "(() => { let v = 'leaf'; for (let i = 0; i < 5000; i++) v = [v]; return v; })()";
  json r = run->eval("main", call_js("event|emit", "{event: 'deep', payload: " + deep + "}"), 20s);
  ASSERT_FALSE(r.contains("eval_error")) << "never answered";
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"],
            "invalid args for command `event|emit`: the value is nested deeper than 512 levels");
  r = run->eval("main", call_js("check_file_exists", "{path: " + deep + "}"), 20s);
  EXPECT_EQ(r["ok"], false) << r.dump();

  // Nested 500 deep: it goes to the page and comes back as it was.
  json back = run->eval("main", R"(
    let got = null;
    const stop = await window.__QM__.listen('nested', (e) => { got = e.payload; });
    let v = 'leaf';
    for (let i = 0; i < 500; i++) v = [v];
    await window.__QM__.invoke('event|emit', {event: 'nested', payload: v});
    for (let i = 0; i < 100 && got === null; i++) await new Promise((ok) => setTimeout(ok, 20));
    stop();
    let depth = 0;
    while (Array.isArray(got)) { got = got[0]; depth++; }
    return {depth, leaf: got};
  )",
                        20s);
  EXPECT_EQ(back, json({{"depth", 500}, {"leaf", "leaf"}}));

  // Raw messages past the page API, 100,000 deep: in the form the shell once
  // read (a JSON string) and in its own form (arguments as JSON text).
  json raw = run->eval("main", R"(
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    const qm = window.webkit.messageHandlers.qm;
    qm.postMessage('{"id":900001,"cmd":"event|emit","args":{"event":"x","payload":' + deep + '}}');
    qm.postMessage('{"id":900002,"cmd":"check_file_exists","args":{"path":' + deep + '}}');
    qm.postMessage({id: 900003, cmd: 'event|emit', args: '{"event":"x","payload":' + deep + '}'});
    qm.postMessage({id: 900004, cmd: 'check_file_exists', args: deep});
    return true;
  )",
                       20s);
  EXPECT_EQ(raw, true);
  expect_alive(*run);
}

TEST_F(PageBridgeTest, AReplyNestedTooDeepForThePageIsRejected) {
  // An engine whose reply is nested 100,000 levels deep (a 200 KB line).
  const std::string scenario = data + "/deep.scenario";
  {
    std::ofstream f(scenario);
    f << "handshake\nloop\nread\nout " << std::string(100000, '[') << std::string(100000, ']')
      << "\nread\nout {\"fine\":[[1]]}\n";
  }
  auto run = start({{"QM_ENGINE_SCENARIO", scenario}});
  json r = run->invoke("main", "execute_sidecar", {{"request", {{"Command", "deep"}}}}, 30s);
  ASSERT_TRUE(r.contains("ok")) << r.dump() << run->standard_error();
  EXPECT_EQ(r["ok"], false);
  EXPECT_FALSE(r.value("error", "").empty());
  r = run->invoke("main", "execute_sidecar", {{"request", {{"Command", "next"}}}}, 30s);
  EXPECT_EQ(r, json({{"ok", true}, {"value", {{"fine", {{1}}}}}})) << run->standard_error();
  expect_alive(*run);
}

// The pages match replies to requests by the order of their calls alone:
// calls made in one script turn reach the engine in that order.
TEST_F(PageBridgeTest, EngineRequestsMadeInOneTurnKeepTheirOrder) {
  auto run = start({{"QM_ENGINE_SCENARIO", "echo"}});
  json r = run->eval("main", R"(
    const ask = (n) => window.__QM__.invoke('execute_sidecar', {request: {n}})
      .then((reply) => reply.echo.n, (e) => 'rejected: ' + e);
    let pairsOutOfOrder = 0;
    let groupsOutOfOrder = 0;
    let n = 0;
    for (let round = 0; round < 300; round++) {
      const first = n++;
      const second = n++;
      const got = await Promise.all([ask(first), ask(second)]);
      if (got[0] !== first || got[1] !== second) pairsOutOfOrder++;
      if (round % 10 === 0) {
        const made = Array.from({length: 40}, () => n++);
        const group = await Promise.all(made.map(ask));
        if (group.some((v, i) => v !== made[i])) groupsOutOfOrder++;
      }
    }
    return {pairsOutOfOrder, groupsOutOfOrder};
  )",
                     300s);
  EXPECT_EQ(r, json({{"pairsOutOfOrder", 0}, {"groupsOutOfOrder", 0}}))
      << r.dump() << run->standard_error();
}

// The pages tie each engine line to the oldest request without an answer:
// an answer reaches the page before any line of the next request, also when
// the engine writes a reply and the next request's lines in one write.
TEST_F(PageBridgeTest, AnAnswerReachesThePageBeforeTheNextRequestsLines) {
  auto run = start_scripted(
      "handshake\nloop\nread\nread\nout {\"r\":\"A\"}\\nB 1\\nB 2\\nB 3\\n{\"r\":\"B\"}\n");
  json r = run->eval("main", R"(
    let log = [];
    const stop = await window.__QM__.listen('sidecar-log', (e) => log.push(e.payload));
    const ask = (label) => window.__QM__.invoke('execute_sidecar', {request: {Command: label}},
      () => log.push('answer ' + label));
    const expected = JSON.stringify(['answer A', 'B 1', 'B 2', 'B 3', 'answer B']);
    let outOfOrder = 0;
    let first = null;
    for (let round = 0; round < 300; round++) {
      log = [];
      await Promise.all([ask('A'), ask('B')]);
      if (JSON.stringify(log) !== expected) {
        outOfOrder++;
        if (first === null) first = log;
      }
    }
    stop();
    return {outOfOrder, first};
  )",
                     300s);
  EXPECT_EQ(r, json({{"outOfOrder", 0}, {"first", nullptr}})) << r.dump() << run->standard_error();
}

// A kill is answered when the engine is killed, not once a slow page has run
// the engine lines queued for it: its answer overtakes them. The request it
// ended is answered in turn, behind its own lines. The page is slow (each
// evaluation that brings lines holds it a while, the first one long enough
// for the lines to fill what the shell holds for it) and asks for the kill
// once a batch shows lines waiting for it; a line event the page emits itself
// comes behind everything queued before it, and so marks the end.
TEST_F(PageBridgeTest, AKillIsAnsweredAheadOfTheLinesQueuedForASlowPage) {
  auto run = start({{"QM_ENGINE_SCENARIO", "stream"}, {"QM_ENGINE_LINES", "2000000"}});
  ASSERT_EQ(run->invoke("main", "init_sidecar", json::object(), 30s)["ok"], true);
  json r = run->eval("main", R"(
    const log = [];
    let open = false;
    let runs = 0;
    let runBytes = 0;
    let killAsked = false;
    let marked = null;
    const marker = new Promise((ok) => { marked = ok; });
    const stop = await window.__QM__.listen('sidecar-log', (e) => {
      if (e.payload === 'marker') {
        log.push('marker');
        marked();
        return;
      }
      if (log[log.length - 1] !== 'line') log.push('line');
      if (!open) {
        // A new evaluation: the page is busy with it for a while.
        open = true;
        runs++;
        runBytes = 0;
        queueMicrotask(() => { open = false; });
        const until = performance.now() + (runs === 1 ? 5000 : 100);
        while (performance.now() < until) {}
      }
      runBytes += JSON.stringify(e.payload).length + 1;
      // A batch this large was cut by its size: more lines wait behind it.
      if (!killAsked && runBytes > 200 * 1024) {
        killAsked = true;
        window.__QM__.invoke('kill_sidecar', {}, () => log.push('kill'));
      }
    });
    const ended = await window.__QM__.invoke('execute_sidecar', {request: {Command: 'stream'}},
      () => log.push('request'))
      .then(() => 'replied', (e) => String(e));
    await window.__QM__.invoke('event|emit', {event: 'sidecar-log', payload: 'marker'});
    await marker;
    stop();
    return {log, ended};
  )",
                     300s);
  ASSERT_FALSE(r.contains("eval_error")) << r.dump() << run->standard_error();
  EXPECT_EQ(r["ended"], "Sidecar terminated unexpectedly");
  EXPECT_EQ(r["log"], json({"line", "kill", "line", "request", "marker"}))
      << "the kill's answer before lines queued ahead of it; the request's own after its lines";
}

// Every answer reaches the page with exactly the keys the engine sent: in a
// script literal the key "__proto__" would set the prototype instead.
TEST_F(PageBridgeTest, AnAnswerKeepsAKeyNamedProto) {
  auto run = start_scripted(
      "handshake\nloop\nread\nout {\"__proto__\":{\"x\":1},\"list\":[{\"__proto__\":2}]}\n");
  json r = run->eval("main", R"(
    const v = await window.__QM__.invoke('execute_sidecar', {request: {Command: 'proto'}});
    return {
      keys: Object.keys(v),
      inner: Object.keys(v.list[0]),
      text: JSON.stringify(v),
      plain: Object.getPrototypeOf(v) === Object.prototype,
    };
  )",
                     60s);
  EXPECT_EQ(r, json({{"keys", {"__proto__", "list"}},
                     {"inner", {"__proto__"}},
                     {"text", R"({"__proto__":{"x":1},"list":[{"__proto__":2}]})"},
                     {"plain", true}}))
      << r.dump() << run->standard_error();
}

TEST_F(PageBridgeTest, VeryLongOpenTargetsAreCheckedWithoutRecursion) {
  auto run = start();
  for (std::size_t n : {40000u, 1000000u}) {
    // Passes the scope test (nothing on this machine handles tel: links, so
    // the launch itself may fail): answered either way.
    json r = run->eval(
        "main", call_js("process|open", "{path: 'tel:' + '1'.repeat(" + std::to_string(n) + ")}"),
        30s);
    ASSERT_TRUE(r.contains("ok")) << n << ": " << r.dump() << run->standard_error();
    // Fails it: a line feed right after the first word character.
    r = run->eval(
        "main",
        call_js("process|open", "{path: 'mailto:a\\n' + 'b'.repeat(" + std::to_string(n) + ")}"),
        30s);
    EXPECT_EQ(r["error"],
              "Scoped command argument at position 0 was found, but failed regex validation "
              "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+")
        << n;
    r = run->eval("main",
                  call_js("process|open", "{path: '/' + 'x'.repeat(" + std::to_string(n) + ")}"),
                  30s);
    EXPECT_EQ(r["ok"], false);
  }
  expect_alive(*run);
}

TEST_F(PageBridgeTest, EngineLinesArriveInBatchesAndInOrderBeforeTheReply) {
  constexpr int kLines = 20000;
  auto run = start({{"QM_ENGINE_SCENARIO", "stream"}, {"QM_ENGINE_LINES", std::to_string(kLines)}});
  ASSERT_EQ(run->invoke("main", "init_sidecar", json::object(), 30s)["ok"], true);
  json r = run->eval("main", R"(
    const got = [];
    let runs = 0;
    let open = false;
    let runBytes = 0;
    let largestRun = 0;
    // Counts the separate script runs in which lines arrived: a microtask
    // runs once the evaluation that carried the line has ended. A run's size
    // is the script text of its payloads.
    const stop = await window.__QM__.listen('sidecar-log', (e) => {
      got.push(e.payload);
      // A page busy for a while: everything else waits in the shell meanwhile.
      if (got.length === 1) {
        const until = performance.now() + 300;
        while (performance.now() < until) {}
      }
      if (!open) {
        open = true;
        runs++;
        runBytes = 0;
        queueMicrotask(() => { open = false; });
      }
      runBytes += JSON.stringify(e.payload).length + 1;
      largestRun = Math.max(largestRun, runBytes);
    });
    const reply = await window.__QM__.invoke('execute_sidecar', {request: {Command: 'stream'}});
    const atReply = got.length;
    stop();
    let inOrder = true;
    for (let i = 0; i < got.length; i++) {
      if (got[i] !== 'PROGRESS:' + i + '|' + i + '|100') { inOrder = false; break; }
    }
    return {atReply, inOrder, runs, largestRun, reply: reply.echo.Command};
  )",
                     120s);
  ASSERT_FALSE(r.contains("eval_error")) << r.dump();
  EXPECT_EQ(r["atReply"], kLines) << "every line comes before the reply that follows it";
  EXPECT_EQ(r["inOrder"], true);
  EXPECT_EQ(r["reply"], "stream");
  EXPECT_LE(r["runs"].get<int>() * 4, kLines) << "lines come many to a script evaluation";
  // About half a megabyte of lines waited while the page was busy: they come
  // in evaluations of a bounded size, so that the page can draw between them.
  EXPECT_GE(r["runs"].get<int>(), 2);
  EXPECT_LE(r["largestRun"].get<int>(), 260 * 1024) << "no evaluation holds much more than 256 KiB";
}

// A batch whose evaluation fails in the page (here the page's own lookup of
// the answer throws, once) is sent again: the call is answered all the same,
// and what follows still arrives.
TEST_F(PageBridgeTest, ABatchWhoseEvaluationFailsIsSentAgain) {
  auto run = start();
  json r = run->eval("main", R"(
    const realGet = Map.prototype.get;
    let failures = 0;
    // Throws at the first lookup of a waiting call, inside the shell's batch.
    Map.prototype.get = function (key) {
      const value = realGet.call(this, key);
      if (failures === 0 && value && typeof value.resolve === 'function' &&
          typeof value.reject === 'function' && 'settled' in value) {
        failures++;
        throw new Error('the page failed');
      }
      return value;
    };
    const within = (p) => Promise.race([p, new Promise((r) => setTimeout(() => r('waiting'), 10000))]);
    try {
      const first = await within(window.__QM__.invoke('check_file_exists', {path: '/'}));
      const second = await within(window.__QM__.invoke('check_file_exists', {path: '/nothing-here'}));
      return {failures, first, second};
    } finally {
      Map.prototype.get = realGet;
    }
  )",
                     60s);
  ASSERT_FALSE(r.contains("eval_error")) << r.dump();
  EXPECT_EQ(r["failures"], 1) << "the evaluation failed once";
  EXPECT_EQ(r["first"], true) << "the call whose batch failed is answered";
  EXPECT_EQ(r["second"], false);
  expect_alive(*run);
}

TEST_F(PageBridgeTest, InlineStylesApplyAndNothingLoadsFromOutside) {
  CountingServer outside;
  auto run = start();
  const std::string o = outside.origin();
  // A mail as the reader shows it: in a frame sandboxed to same-origin
  // treatment only, with its own styles and references to outside content.
  const std::string mail = "<style>p.note{color:rgb(1, 2, 3)} @import url('" + o +
                           "/import.css');"
                           "@font-face{font-family:Far;src:url('" +
                           o +
                           "/font.woff2')}</style>"
                           "<link rel=stylesheet href='" +
                           o +
                           "/sheet.css'>"
                           "<p class=note id=note style='margin-left:7px;font-family:Far'>Hello</p>"
                           "<div style=\"background-image:url('" +
                           o +
                           "/bg.png');width:10px;height:10px\"></div>"
                           "<img src='" +
                           o +
                           "/pixel.png'><img src='data:image/gif;base64,"
                           "R0lGODlhAQABAAAAACwAAAAAAQABAAA=' id=inline>"
                           "<iframe src='" +
                           o + "/frame.html'></iframe><script src='" + o + "/x.js'></script>";
  json r = run->eval("main", "const mail = " + json(mail).dump() + R"(;
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-same-origin');
    frame.srcdoc = mail;
    const loaded = new Promise((ok) => frame.addEventListener('load', ok));
    document.body.appendChild(frame);
    await loaded;
    await new Promise((ok) => setTimeout(ok, 1500));
    const doc = frame.contentDocument;
    const note = doc.getElementById('note');
    const style = doc.defaultView.getComputedStyle(note);
    // The page's own scripts stay limited to the program's assets.
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(inline);
    const remote = document.createElement('script');
    remote.src = ')" + o + R"(/page.js';
    document.head.appendChild(remote);
    let evalRan = false;
    try { evalRan = (0, eval)('true'); } catch (e) {}
    await new Promise((ok) => setTimeout(ok, 500));
    return {color: style.color, margin: style.marginLeft,
            inlineImage: doc.getElementById('inline').complete,
            inlineScript: window.__inlineRan === true, evalRan};
  )",
                     30s);
  EXPECT_EQ(r["color"], "rgb(1, 2, 3)") << r.dump();
  EXPECT_EQ(r["margin"], "7px");
  EXPECT_EQ(r["inlineImage"], true);
  EXPECT_EQ(r["inlineScript"], false);
  EXPECT_EQ(r["evalRan"], false);
  EXPECT_EQ(outside.connections(), 0) << "the mail or the page reached outside";
}

}  // namespace
}  // namespace qm::testing
