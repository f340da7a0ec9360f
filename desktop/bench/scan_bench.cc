// The folder search against `find` over the same tree of 100,000 files:
//   find DIR -iname '*.pst' -o -iname '*.ost'
// Both walk the same warm tree; the figure to read is the ratio printed at
// the end (search time / find time).
#include "core/files/scan.h"
#include "platform/linux/folder_probe_posix.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kTopFolders = 100;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;  // 100 x 10 x 100 = 100,000 files

// The generated tree, made once and removed at exit.
class Tree {
 public:
  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "qm-scan-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    static const char* const kNames[] = {".pst", ".ost", ".PST", ".Ost"};
    for (int t = 0; t < kTopFolders; ++t) {
      for (int s = 0; s < kSubFolders; ++s) {
        const fs::path dir = root_ / ("folder" + std::to_string(t)) / ("sub" + std::to_string(s));
        fs::create_directories(dir);
        for (int f = 0; f < kFilesPerFolder; ++f) {
          std::string name = "item" + std::to_string(f);
          if (f % 25 == 0) {
            name += kNames[(t + s + f) % 4];
            ++archives_;
          } else {
            name += (f % 3 == 0) ? ".eml" : ".txt";
          }
          std::ofstream(dir / name);
        }
      }
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  std::size_t archives() const { return archives_; }

 private:
  fs::path root_;
  std::size_t archives_ = 0;
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_ScanForPstFiles(benchmark::State& state) {
  const std::string root = tree().root().string();
  auto probe = qm::platform::make_posix_folder_probe();
  std::size_t found = 0;
  for (auto _ : state) {
    auto list = qm::files::scan_for_pst_files(*probe, root);
    found = list.size();
    benchmark::DoNotOptimize(list);
  }
  if (found != tree().archives()) state.SkipWithError("wrong number of archives found");
  state.counters["found"] = static_cast<double>(found);
}

void BM_Find(benchmark::State& state) {
  const std::string cmd = "find '" + tree().root().string() + "' -iname '*.pst' -o -iname '*.ost'";
  std::size_t found = 0;
  for (auto _ : state) {
    FILE* out = popen(cmd.c_str(), "r");
    if (out == nullptr) {
      state.SkipWithError("cannot start find");
      return;
    }
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
    pclose(out);
    found = 0;
    for (char c : text) found += c == '\n';
    benchmark::DoNotOptimize(text);
  }
  if (found != tree().archives()) state.SkipWithError("find found a different number");
  state.counters["found"] = static_cast<double>(found);
}

BENCHMARK(BM_ScanForPstFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints the usual table, then the ratio of the two real times.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const std::string name = run.benchmark_name();
        times_[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto scan = times_.find("BM_ScanForPstFiles");
    const auto find = times_.find("BM_Find");
    if (scan != times_.end() && find != times_.end() && find->second > 0) {
      std::printf("ratio search/find: %.3f (%.2f ms / %.2f ms)\n", scan->second / find->second,
                  scan->second, find->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tree();  // build the tree before timing starts
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
