// Writes generated mailboxes through the exported C interface and reports,
// per mailbox: items per second, MB per second of input, file size against
// input size and peak resident memory; beside a baseline measured in the same
// run: the same number of bytes written sequentially through one buffered
// stream. Each mailbox is written in a child process of its own, so that its
// peak memory is its own.
//
// Both sides are timed twice in the same run: until the file is closed (its
// bytes are then in the page cache, and the baseline is little more than a
// memory copy) and until it is also on the disk (fsync after the close).
//
// --kernels without-avx512 or portable keeps the library off the AVX-512 or
// all processor-specific kernels, to measure a lesser processor's paths.
//
// Each mailbox is measured in --rounds rounds (5 unless told), the writer
// before the baselines in even rounds and after them in odd ones, and the
// medians are reported. The baselines write the same number of input bytes
// and the same number of file bytes. --memory instead reports the peak
// resident memory of 10,000, 100,000 and 1,000,000 small mails, spread over
// --folders folders (100 unless told; 1 puts every mail in one folder).
//
//   writer_bench [--dir DIR] [--quick] [--rounds N] [--memory [--folders N]]
//                [--kernels all|without-avx512|portable]
#include <fcntl.h>
#include <folderwell/pstw.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ndb/simd_kernels.h"

namespace {

struct Mailbox {
  const char* name;
  int messages;
  int attachmentEvery;  // every n-th message carries a 1 MB attachment (0: none)
  int folders;
};

struct Result {
  double seconds = 0;        // until closed
  double syncedSeconds = 0;  // until closed and on the disk
  double inputBytes = 0;
  double fileBytes = 0;
  long peakKiB = 0;
  int ok = 0;
};

constexpr size_t kBodySize = 4000;
constexpr size_t kAttachmentSize = 1 << 20;

std::string text(size_t size, unsigned seed) {
  static const char* const kWords[] = {"status ",  "report ", "meeting ", "budget ",
                                       "project ", "update ", "review ",  "draft\n"};
  std::string out;
  out.reserve(size + 8);
  unsigned x = seed * 2654435761U + 1;
  while (out.size() < size) {
    x = x * 1103515245U + 12345U;
    out += kWords[(x >> 16) & 7];
  }
  out.resize(size);
  return out;
}

std::vector<unsigned char> bytes(size_t size, unsigned seed) {
  std::vector<unsigned char> out(size);
  unsigned x = seed | 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x);
  }
  return out;
}

// The mailbox's input: subjects, bodies, names, addresses, attachment bytes.
Result writeMailbox(const Mailbox& box, const std::string& path) {
  Result r;
  const std::string body = text(kBodySize, 7);
  const std::vector<unsigned char> attachment = bytes(kAttachmentSize, 11);
  std::vector<std::string> folders;
  for (int f = 0; f < box.folders; ++f) folders.push_back("Folder " + std::to_string(f));
  const auto start = std::chrono::steady_clock::now();
  pstw_writer writer = pstw_create_writer(path.c_str());
  if (writer == nullptr) return r;
  int added = 0;
  for (int i = 0; i < box.messages; ++i) {
    pstw_message m = pstw_create_message();
    const std::string subject = "Message " + std::to_string(i) + " about the quarterly report";
    pstw_message_set_subject(m, subject.c_str());
    pstw_message_set_body_plain(m, body.c_str());
    pstw_message_set_sender(m, "Ann Sender", "ann@example.com");
    pstw_message_set_time(m, 1700000000 + i);
    pstw_message_add_recipient(m, "Bob Receiver", "bob@example.com", 1);
    pstw_message_add_recipient(m, "Carol Copy", "carol@example.com", 2);
    r.inputBytes += static_cast<double>(subject.size() + body.size() + 10 + 15 + 12 + 15 + 10 + 17);
    if (box.attachmentEvery > 0 && i % box.attachmentEvery == 0) {
      pstw_message_add_attachment(m, "data.bin", attachment.data(), attachment.size());
      r.inputBytes += static_cast<double>(attachment.size() + 8);
    }
    if (pstw_writer_add_message(writer, folders[static_cast<size_t>(i % box.folders)].c_str(), m) !=
        0) {
      ++added;
    }
    pstw_destroy_message(m);
  }
  const int closed = pstw_close(writer);
  pstw_destroy_writer(writer);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int fd = open(path.c_str(), O_RDONLY);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  r.syncedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.fileBytes = static_cast<double>(std::filesystem::file_size(path));
  r.ok = (closed == 1 && added == box.messages && synced) ? 1 : 0;
  return r;
}

struct Baseline {
  double seconds = 0;        // until closed
  double syncedSeconds = 0;  // until closed and on the disk
};

// The same number of bytes through one buffered stream.
Baseline baselineSeconds(double inputBytes, const std::string& path) {
  const std::vector<unsigned char> chunk = bytes(1 << 16, 3);
  const auto start = std::chrono::steady_clock::now();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  std::vector<char> buffer(1 << 20);
  std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  double left = inputBytes;
  while (left > 0) {
    const size_t n =
        left < static_cast<double>(chunk.size()) ? static_cast<size_t>(left) : chunk.size();
    std::fwrite(chunk.data(), 1, n, f);
    left -= static_cast<double>(n);
  }
  std::fclose(f);
  Baseline b;
  b.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  b.syncedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return b;
}

// Runs one mailbox in a child; its peak resident memory from the kernel.
Result runInChild(const Mailbox& box, const std::string& path) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    Result r = writeMailbox(box, path);
    const ssize_t written = write(pipeFds[1], &r, sizeof r);
    _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(pipeFds[1]);
  Result r;
  const ssize_t got = read(pipeFds[0], &r, sizeof r);
  close(pipeFds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (got != static_cast<ssize_t>(sizeof r)) return {};
  r.peakKiB = usage.ru_maxrss;
  return r;
}

// The processor's name as /proc/cpuinfo gives it.
std::string processorName() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
  }
  return "unknown";
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One round's figures of a mailbox: the writer and the two baselines, each as
// MB/s of the bytes it stands for, and the writer's time against each
// baseline's time for the same number of bytes.
struct Round {
  double itemsPerSecond = 0;
  double inputMbps = 0;
  double inputBaseMbps = 0;
  double vsInput = 0;
  double fileMbps = 0;
  double fileBaseMbps = 0;
  double vsFile = 0;
  double vsFileOnDisk = 0;
  double fileToInput = 0;
  double peakMiB = 0;
};

// Peak resident memory of the small mails alone, over `folders` folders, one
// child per count.
int reportMemory(const std::string& dir, int folders) {
  const int counts[] = {10000, 100000, 1000000};
  std::printf("%d folder%s\n\n", folders, folders == 1 ? "" : "s");
  std::printf("| small mails (4 KB) | peak RSS MiB | vs 10,000 |\n|---:|---:|---:|\n");
  double first = 0;
  const std::string pst = dir + "/writer_bench.pst";
  for (const int count : counts) {
    const Mailbox box{"", count, 0, folders};
    const Result r = runInChild(box, pst);
    std::filesystem::remove(pst);
    if (r.ok == 0) {
      std::printf("| %d | failed | |\n", count);
      return 1;
    }
    const double mib = static_cast<double>(r.peakKiB) / 1024.0;
    if (first == 0) first = mib;
    std::printf("| %d | %.1f | %.2f |\n", count, mib, mib / first);
    std::fflush(stdout);
  }
  return 0;
}

// The number that text gives, when it is all digits and from 1 to most.
std::optional<int> countArgument(const char* text, long most) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > most) return std::nullopt;
  return static_cast<int>(value);
}

constexpr const char* kUsage =
    "usage: writer_bench [--dir DIR] [--quick] [--rounds N] [--memory [--folders N]]\n"
    "                    [--kernels all|without-avx512|portable]\n"
    "  --dir DIR      where the files are written (the system's temporary folder unless told)\n"
    "  --quick        a tenth of each mailbox\n"
    "  --rounds N     rounds per mailbox, the medians reported (5 unless told)\n"
    "  --memory       the peak resident memory of 10,000, 100,000 and 1,000,000 small mails\n"
    "  --folders N    the folders --memory spreads the mails over (100 unless told)\n"
    "  --kernels SET  keep the library to a lesser processor's kernels\n";

}  // namespace

int main(int argc, char** argv) {
  std::string dir = std::filesystem::temp_directory_path().string();
  bool quick = false;
  bool memory = false;
  int rounds = 5;
  int folders = 100;
  std::string kernels = "all";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--memory") {
      memory = true;
    } else if ((arg == "--dir" || arg == "--rounds" || arg == "--folders" || arg == "--kernels") &&
               !hasValue) {
      std::fprintf(stderr, "writer_bench: %s needs a value\n%s", arg.c_str(), kUsage);
      return 2;
    } else if (arg == "--dir") {
      dir = argv[++i];
    } else if (arg == "--rounds" || arg == "--folders") {
      const long most = arg == "--rounds" ? 1000 : 1000000;
      const std::optional<int> value = countArgument(argv[++i], most);
      if (!value) {
        std::fprintf(stderr, "writer_bench: %s takes a number from 1 to %ld, not \"%s\"\n",
                     arg.c_str(), most, argv[i]);
        return 2;
      }
      (arg == "--rounds" ? rounds : folders) = *value;
    } else if (arg == "--kernels") {
      kernels = argv[++i];
    } else {
      std::fprintf(stderr, "writer_bench: unknown argument \"%s\"\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (kernels == "without-avx512") {
    pst_writer::ndb::simd::restrictKernels(pst_writer::ndb::simd::KernelSet::withoutAvx512);
  } else if (kernels == "portable") {
    pst_writer::ndb::simd::restrictKernels(pst_writer::ndb::simd::KernelSet::portable);
  } else if (kernels != "all") {
    std::fprintf(stderr, "--kernels takes all, without-avx512 or portable\n");
    return 2;
  }
  std::printf("processor: %s; kernels: %s\n\n", processorName().c_str(), kernels.c_str());
  if (memory) return reportMemory(dir, folders);
  const int scale = quick ? 10 : 1;
  const Mailbox boxes[] = {
      {"small mails (4 KB), 10,000", 10000 / scale, 0, 100},
      {"small mails (4 KB), 100,000", 100000 / scale, 0, 100},
      {"mails with 1 MB attachments, 300", 300 / scale, 1, 10},
      {"mixed: 20,000 mails, every 50th with 1 MB", 20000 / scale, 50, 100},
  };
  const std::string pst = dir + "/writer_bench.pst";
  const std::string raw = dir + "/writer_bench.raw";
  std::printf(
      "medians of %d rounds; each round writes the mailbox and both baselines, the "
      "writer first in even rounds and last in odd ones\n\n",
      rounds);
  std::printf(
      "| mailbox | items/s | input MB/s | baseline MB/s (input bytes) | vs input baseline | "
      "file MB/s | baseline MB/s (file bytes) | vs file baseline | on disk: vs file baseline | "
      "file/input | peak RSS MiB |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  int failures = 0;
  for (const Mailbox& box : boxes) {
    std::vector<Round> results;
    double fileBytes = 0;
    double inputBytes = 0;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
      // The file's size is known once the writer has run: the first round
      // runs it first.
      const bool writerFirst = round % 2 == 0 || fileBytes == 0;
      Result r;
      Baseline inputBase;
      Baseline fileBase;
      auto runWriter = [&] {
        // Dirty pages of the run before would otherwise be written back
        // during this one and slow whichever measurement meets them.
        sync();
        r = runInChild(box, pst);
        std::filesystem::remove(pst);
        fileBytes = r.fileBytes;
        inputBytes = r.inputBytes;
      };
      auto runBaselines = [&](double input, double file) {
        sync();
        inputBase = baselineSeconds(input, raw);
        std::filesystem::remove(raw);
        sync();
        fileBase = baselineSeconds(file, raw);
        std::filesystem::remove(raw);
      };
      if (writerFirst) {
        runWriter();
        if (r.ok == 0) break;
        runBaselines(inputBytes, fileBytes);
      } else {
        runBaselines(inputBytes, fileBytes);
        runWriter();
        if (r.ok == 0) break;
      }
      Round x;
      x.itemsPerSecond = box.messages / r.seconds;
      x.inputMbps = r.inputBytes / 1e6 / r.seconds;
      x.inputBaseMbps = r.inputBytes / 1e6 / inputBase.seconds;
      x.vsInput = inputBase.seconds / r.seconds;
      x.fileMbps = r.fileBytes / 1e6 / r.seconds;
      x.fileBaseMbps = r.fileBytes / 1e6 / fileBase.seconds;
      x.vsFile = fileBase.seconds / r.seconds;
      x.vsFileOnDisk = fileBase.syncedSeconds / r.syncedSeconds;
      x.fileToInput = r.fileBytes / r.inputBytes;
      x.peakMiB = static_cast<double>(r.peakKiB) / 1024.0;
      results.push_back(x);
    }
    if (results.size() != static_cast<size_t>(rounds)) {
      std::printf("| %s | failed | | | | | | | | | |\n", box.name);
      ++failures;
      continue;
    }
    auto med = [&](double Round::*field) {
      std::vector<double> v;
      for (const Round& x : results) v.push_back(x.*field);
      return median(v);
    };
    std::printf("| %s | %.0f | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f | %.2f | %.2f | %.1f |\n",
                box.name, med(&Round::itemsPerSecond), med(&Round::inputMbps),
                med(&Round::inputBaseMbps), med(&Round::vsInput), med(&Round::fileMbps),
                med(&Round::fileBaseMbps), med(&Round::vsFile), med(&Round::vsFileOnDisk),
                med(&Round::fileToInput), med(&Round::peakMiB));
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
