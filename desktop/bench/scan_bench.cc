// The folder search against `find` over the same tree of 100,000 files:
//   find DIR -iname '*.pst' -o -iname '*.ost'
// Both walk the same warm tree; the first figure to read is the ratio printed
// at the end (search time / find time).
//
// Then what depth costs: one folder of many files (QM_SCAN_BENCH_FILES,
// 200,000 unless given) found 960 levels down, against the same folder one
// level down; the second figure is that ratio (deep time / near time).
#include "core/files/scan.h"
#include "platform/linux/folder_probe_posix.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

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

// A fresh temporary folder and the archives made in it; removed at exit.
class TempRoot {
 public:
  explicit TempRoot(const char* stem) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const fs::path& root() const { return root_; }
  std::size_t archives() const { return archives_; }

 protected:
  fs::path root_;
  std::size_t archives_ = 0;
};

// The generated tree, made once and removed at exit.
class Tree : public TempRoot {
 public:
  Tree() : TempRoot("qm-scan-bench") {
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
};

Tree& tree() {
  static Tree t;
  return t;
}

constexpr int kDeepLevels = 960;

std::size_t files_in_one_folder() {
  const char* given = std::getenv("QM_SCAN_BENCH_FILES");
  return given != nullptr ? std::strtoul(given, nullptr, 10) : 200000;
}

// One folder of many files, every hundredth an archive, `levels` folders
// below a fresh temporary folder; removed at exit.
class OneFolderTree : public TempRoot {
 public:
  explicit OneFolderTree(int levels) : TempRoot("qm-scan-depth") {
    fs::path dir = root_;
    for (int i = 0; i < levels; ++i) dir /= "d";
    fs::create_directories(dir);
    // Made relative to the folder, so that making them does not cost the
    // depth that is being measured.
    const int at = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) std::abort();
    const std::size_t files = files_in_one_folder();
    for (std::size_t f = 0; f < files; ++f) {
      const bool archive = f % 100 == 0;
      const std::string name = "item" + std::to_string(f) + (archive ? ".pst" : ".txt");
      const int fd = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) std::abort();
      close(fd);
      archives_ += archive ? 1 : 0;
    }
    close(at);
  }
};

OneFolderTree& near_tree() {
  static OneFolderTree t(1);
  return t;
}

OneFolderTree& deep_tree() {
  static OneFolderTree t(kDeepLevels);
  return t;
}

// Times the search of `root`, which holds `archives` archives.
void scan(benchmark::State& state, const fs::path& root_path, std::size_t archives) {
  const std::string root = root_path.string();
  auto probe = qm::platform::make_posix_folder_probe();
  std::size_t found = 0;
  for (auto _ : state) {
    auto list = qm::files::scan_for_pst_files(*probe, root).value();
    found = list.size();
    benchmark::DoNotOptimize(list);
  }
  if (found != archives) state.SkipWithError("wrong number of archives found");
  state.counters["found"] = static_cast<double>(found);
}

void BM_ScanNearTop(benchmark::State& state) {
  scan(state, near_tree().root(), near_tree().archives());
}
void BM_ScanDeep(benchmark::State& state) {
  scan(state, deep_tree().root(), deep_tree().archives());
}

void BM_ScanForPstFiles(benchmark::State& state) { scan(state, tree().root(), tree().archives()); }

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
BENCHMARK(BM_ScanNearTop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanDeep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
    print_ratio("search/find", "BM_ScanForPstFiles", "BM_Find");
    print_ratio("deep/near", "BM_ScanDeep", "BM_ScanNearTop");
  }

 private:
  void print_ratio(const char* label, const std::string& over, const std::string& under) const {
    const auto a = times_.find(over);
    const auto b = times_.find(under);
    if (a != times_.end() && b != times_.end() && b->second > 0) {
      std::printf("ratio %s: %.3f (%.2f ms / %.2f ms)\n", label, a->second / b->second, a->second,
                  b->second);
    }
  }

  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Build the trees before timing starts.
  tree();
  near_tree();
  deep_tree();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
