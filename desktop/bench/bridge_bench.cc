// Request round trips, streamed lines per second and one 100 MB reply line
// through the engine bridge, each next to the same protocol test engine driven
// over raw pipes by one thread with plain reads and writes (the baseline).
#include "base/runtime/runtime.h"
#include "core/app.h"
#include "core/engine/app_state.h"
#include "core/engine/bridge.h"
#include "platform/linux/posix_process_launcher.h"
#include "platform/window_shell.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;  // NOLINT

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr long kLinesPerRequest = 20000;

// Events are counted and dropped.
class CountingShell : public qm::platform::WindowShell {
 public:
  std::optional<std::string> emit_all(const std::string&, const json&) override {
    events.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  std::shared_ptr<qm::platform::Window> window(std::string_view) override { return nullptr; }
  std::atomic<long> events{0};
};

fs::path engine_folder() {
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  if (fs::exists(here / "qm-pst")) return here;
  return here.parent_path() / "tools" / "engine_double";
}

fs::path stream_scenario() {
  const fs::path p = fs::temp_directory_path() / "qm_bridge_bench_stream.scenario";
  std::ofstream(p) << "handshake\nloop\nread\nlines " << kLinesPerRequest
                   << " PROGRESS_JSON:{\"type\":\"message\",\"n\":{i}}\necho\n";
  return p;
}

constexpr long kLongLineBytes = 100'000'000;

// A reply of one 100 MB line: a base64-like string inside an object, as an
// attachment preview sends it.
fs::path long_line_scenario() {
  const fs::path p = fs::temp_directory_path() / "qm_bridge_bench_long.scenario";
  std::ofstream(p) << "handshake\nloop\nread\npart {\"base64\":\"\nrepeat " << kLongLineBytes / 100
                   << " " << std::string(100, 'Q') << "\nout \"}\n";
  return p;
}

void select_scenario(const std::string& s) {
  ::unsetenv("QM_ENGINE_RECORD");
  ::setenv("QM_ENGINE_SCENARIO", s.c_str(), 1);
}

std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

template <class T>
T run(qm::runtime::Runtime& rt, qm::runtime::Task<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  rt.spawn([](qm::runtime::Task<T> t, std::promise<T>& p) -> qm::runtime::Task<void> {
    p.set_value(co_await std::move(t));
  }(std::move(task), p));
  return f.get();
}

// The bridge with its own runtime and engine.
struct Bridge {
  explicit Bridge(const std::string& scenario) {
    select_scenario(scenario);
    app.runtime = std::make_shared<qm::runtime::Runtime>();
    app.state = std::make_shared<qm::engine::AppState>();
    app.shell = shell;
    app.processes = qm::platform::make_posix_process_launcher(engine_folder());
    if (!run(*app.runtime, qm::engine::init_sidecar(app)).ok()) std::abort();
  }
  ~Bridge() {
    (void)run(*app.runtime, qm::engine::kill_sidecar(app));
    app.runtime->shutdown();
  }
  std::shared_ptr<CountingShell> shell = std::make_shared<CountingShell>();
  qm::AppHandle app;
};

// The same engine on raw pipes.
struct RawEngine {
  explicit RawEngine(const std::string& scenario) {
    select_scenario(scenario);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string program = (engine_folder() / "qm-pst").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};  // NOLINT
    if (::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to = in[1];
    from = out[0];
    write_line(R"({"Command":"handshake","Token":"0123456789012345678901234"})");
  }
  ~RawEngine() {
    ::close(to);
    ::close(from);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  void write_line(const std::string& s) {
    std::string line = s + "\n";
    if (::write(to, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
  }
  // Reads one line, searching only the bytes that arrived since the last
  // read; gives its length.
  size_t read_long_line() {
    std::string line;
    size_t searched = 0;
    for (;;) {
      const size_t lf = line.find('\n', searched);
      if (lf != std::string::npos) return lf;
      searched = line.size();
      line.resize(line.size() + 65536);
      ssize_t n = ::read(from, line.data() + searched, 65536);
      if (n <= 0) std::abort();
      line.resize(searched + static_cast<size_t>(n));
    }
  }
  // Reads lines until a reply; gives the number of other lines.
  long read_reply() {
    long lines = 0;
    for (;;) {
      size_t lf;
      while ((lf = pending.find('\n')) != std::string::npos) {
        const bool reply = lf > 0 && (pending[0] == '{' || pending[0] == '[');
        pending.erase(0, lf + 1);
        if (reply) return lines;
        ++lines;
      }
      char buf[65536];
      ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) std::abort();
      pending.append(buf, static_cast<size_t>(n));
    }
  }
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  std::string pending;
};

const json kRequest = {{"Command", "get-message"},
                       {"EntryId", "A0-0002-M0001"},
                       {"PstPath", "/data/mail.pst"},
                       {"IsCorrupt", false}};

void record(benchmark::State& state, const char* name, double items) {
  state.counters["per_second"] = benchmark::Counter(items, benchmark::Counter::kIsRate);
}

void BM_BridgeRoundTrip(benchmark::State& state) {
  Bridge bridge("echo");
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto reply = run(*bridge.app.runtime, qm::engine::execute_sidecar(bridge.app, kRequest));
    if (!reply.ok()) state.SkipWithError(reply.error().c_str());
  }
  std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
  rates()["round trips, bridge"] = static_cast<double>(state.iterations()) / s.count();
  record(state, "round trips", static_cast<double>(state.iterations()));
}

void BM_RawPipeRoundTrip(benchmark::State& state) {
  RawEngine engine("echo");
  const std::string line = kRequest.dump();
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    engine.write_line(line);
    benchmark::DoNotOptimize(engine.read_reply());
  }
  std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
  rates()["round trips, raw pipes"] = static_cast<double>(state.iterations()) / s.count();
  record(state, "round trips", static_cast<double>(state.iterations()));
}

void BM_BridgeStreamedLines(benchmark::State& state) {
  Bridge bridge(stream_scenario().string());
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto reply = run(*bridge.app.runtime, qm::engine::execute_sidecar(bridge.app, kRequest));
    if (!reply.ok()) state.SkipWithError(reply.error().c_str());
  }
  std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
  const double lines = static_cast<double>(bridge.shell->events.load());
  rates()["streamed lines, bridge"] = lines / s.count();
  record(state, "lines", lines);
}

void BM_RawPipeStreamedLines(benchmark::State& state) {
  RawEngine engine(stream_scenario().string());
  const std::string line = kRequest.dump();
  long lines = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    engine.write_line(line);
    lines += engine.read_reply();
  }
  std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
  rates()["streamed lines, raw pipes"] = static_cast<double>(lines) / s.count();
  record(state, "lines", static_cast<double>(lines));
}

void BM_BridgeLongLine(benchmark::State& state) {
  Bridge bridge(long_line_scenario().string());
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto reply = run(*bridge.app.runtime, qm::engine::execute_sidecar(bridge.app, kRequest));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!reply.ok()) state.SkipWithError(reply.error().c_str());
    if (reply.ok())
      benchmark::DoNotOptimize(reply.value()["base64"].get_ref<const std::string&>().size());
  }
  rates()["long lines, bridge"] = static_cast<double>(state.iterations()) / seconds;
  state.counters["seconds_per_line"] = seconds / static_cast<double>(state.iterations());
}

void BM_RawPipeLongLine(benchmark::State& state) {
  RawEngine engine(long_line_scenario().string());
  const std::string line = kRequest.dump();
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    engine.write_line(line);
    benchmark::DoNotOptimize(engine.read_long_line());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  rates()["long lines, raw pipes"] = static_cast<double>(state.iterations()) / seconds;
  state.counters["seconds_per_line"] = seconds / static_cast<double>(state.iterations());
}

BENCHMARK(BM_RawPipeRoundTrip)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BridgeRoundTrip)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RawPipeStreamedLines)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BridgeStreamedLines)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RawPipeLongLine)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BridgeLongLine)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = rates();
  for (const auto& [name, rate] : r) std::printf("%-28s %12.0f per second\n", name.c_str(), rate);
  auto ratio = [&](const char* what) {
    const std::string b = std::string(what) + ", bridge";
    const std::string p = std::string(what) + ", raw pipes";
    if (r.count(b) && r.count(p) && r[p] > 0) {
      std::printf("%s: bridge / raw pipes = %.3f\n", what, r[b] / r[p]);
    }
  };
  ratio("round trips");
  ratio("streamed lines");
  ratio("long lines");
  return 0;
}
