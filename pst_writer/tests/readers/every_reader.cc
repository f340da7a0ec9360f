#include "every_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "pst_checker.h"

namespace fs = std::filesystem;

namespace reader_test {

namespace {

// The log without pffexport's lines about an attachment whose file name the
// file system refuses: the line that names the error and the two after it.
std::string withoutNameTooLong(const std::string& log) {
  std::string out;
  int skip = 0;
  size_t line = 0;
  while (line < log.size()) {
    size_t end = log.find('\n', line);
    end = end == std::string::npos ? log.size() : end + 1;
    const std::string text = log.substr(line, end - line);
    if (text.find("with error: File name too long") != std::string::npos) {
      skip = 2;
    } else if (skip > 0 && text.rfind("export_handle_export_attachment", 0) == 0) {
      --skip;
    } else {
      skip = 0;
      out += text;
    }
    line = end;
  }
  return out;
}

void expectNoReaderError(const char* reader, const fs::path& log, bool longNames = false) {
  const std::string text = longNames ? withoutNameTooLong(readFile(log)) : readFile(log);
  for (const char* word : {"Unable", "unable", "rror", "corrupt", "mismatch"}) {
    EXPECT_EQ(text.find(word), std::string::npos) << reader << " reported: " << text;
  }
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::atomic<int> folderCounter{0};

}  // namespace

size_t lspstItems(const std::string& listing) {
  size_t items = 0;
  size_t line = 0;
  while (line < listing.size()) {
    if (listing.compare(line, 6, "Email\t") == 0 ||
        listing.compare(line, 12, "Appointment\t") == 0) {
      ++items;
    }
    const size_t end = listing.find('\n', line);
    line = end == std::string::npos ? listing.size() : end + 1;
  }
  return items;
}

ReaderFolder::ReaderFolder() {
  const fs::path shm = "/dev/shm";
  const fs::path base =
      fs::is_directory(shm) && ::access(shm.c_str(), W_OK) == 0 ? shm : fs::temp_directory_path();
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  path_ = base / ("folderwell-readers-" + std::to_string(::getpid()) + "-" +
                  (test != nullptr ? test->name() : "none") + "-" +
                  std::to_string(folderCounter.fetch_add(1)));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ReaderFolder::~ReaderFolder() {
  if (!::testing::Test::HasFailure()) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
}

void readWithEveryReader(const fs::path& pst, const fs::path& work, Readings& out, bool separate,
                         bool namesBeyondTheFileSystem) {
  const pst_checker::Report report = pst_checker::checkFile(pst.string());
  EXPECT_TRUE(report.ok()) << report.text();
  const fs::path log = work / "log.txt";

  EXPECT_EQ(runCommand("pffinfo " + quoted(pst), log), 0) << "pffinfo: " << readFile(log);
  expectNoReaderError("pffinfo", log);

  // lspst lists every folder and item; it reads what readpst reads.
  EXPECT_EQ(runCommand("lspst " + quoted(pst), log), 0) << "lspst: " << readFile(log);
  out.lspst = readFile(log);
  expectNoReaderError("lspst", log);

  const fs::path base = work / "pff";
  EXPECT_EQ(runCommand("pffexport -q -f all -m all -t " + quoted(base) + " " + quoted(pst), log), 0)
      << "pffexport: " << readFile(log);
  expectNoReaderError("pffexport", log, namesBeyondTheFileSystem);
  for (const char* suffix : {".orphans", ".recovered"}) {
    const fs::path extra = base.string() + suffix;
    EXPECT_TRUE(!fs::exists(extra) || fs::is_empty(extra))
        << "pffexport left " << extra << " with items";
  }
  out.pff = readPffExport(base.string() + ".export");
  fs::remove_all(base.string() + ".export");

  // One process (-j 0): readpst's parallel jobs now and then drop a
  // folder's output on a loaded machine.
  const fs::path readpstOut = work / "readpst";
  fs::create_directories(readpstOut);
  EXPECT_EQ(runCommand(std::string("readpst -j 0 -q ") + (separate ? "-S " : "") + "-D -b -o " +
                           quoted(readpstOut) + " " + quoted(pst),
                       log),
            0)
      << "readpst: " << readFile(log);
  expectNoReaderError("readpst", log);
  out.readpst = readReadpst(readpstOut);
  fs::remove_all(readpstOut);

  // pst-extractor, installed into the project's folder by tools/npm-install.
  const fs::path script = QM_PST_EXTRACTOR_DUMP;
  const fs::path installed = script.parent_path() / "node_modules" / "pst-extractor";
  if (!fs::exists(installed)) {
    ADD_FAILURE() << "pst-extractor is not installed in " << installed.parent_path()
                  << ": run tools/npm-install";
    return;
  }
  const fs::path dump = work / "pst-extractor.json";
  // Its output to the dump, its messages to the log.
  EXPECT_EQ(
      runCommand(
          "('" QM_NODE "' " + quoted(script) + " " + quoted(pst) + " > " + quoted(dump) + ")", log),
      0)
      << "pst-extractor: " << readFile(log);
  out.js = readPstExtractor(readFile(dump));
}

}  // namespace reader_test
