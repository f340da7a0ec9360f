// The writer functions of the exported interface: results, null and invalid
// arguments, unwritable paths, closing twice and use after close; with each
// failure result, the reason that the library keeps for it.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "failure_text.h"
#include "folderwell/pstw.h"
#include "pst_checker.h"
#include "test_support.h"

using messaging_test::addEvent;
using messaging_test::addMessage;
using messaging_test::failedWith;
using messaging_test::readBytes;
using messaging_test::TempFolder;

namespace {

TEST(WriterApi, NullHandlesGiveFailureResults) {
  const char* noWriter = "the writer handle is null";
  EXPECT_EQ(pstw_close(nullptr), 0);
  EXPECT_TRUE(failedWith(noWriter));
  pstw_destroy_writer(nullptr);
  EXPECT_EQ(pstw_create_folder(nullptr, "x"), 0u);
  EXPECT_TRUE(failedWith(noWriter));
  EXPECT_EQ(pstw_writer_add_message(nullptr, "Inbox", nullptr), 0u);
  EXPECT_TRUE(failedWith(noWriter));
  EXPECT_EQ(pstw_add_message_simple(nullptr, "Inbox", "s", "b"), 0u);
  EXPECT_TRUE(failedWith(noWriter));
  EXPECT_EQ(pstw_writer_add_event(nullptr, "Calendar", nullptr), 0u);
  EXPECT_TRUE(failedWith(noWriter));

  TempFolder folder;
  pstw_writer writer = pstw_create_writer(folder.file("n.pst").c_str());
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(pst_writer::api::lastFailure().empty()) << "a call that succeeds leaves no reason";
  EXPECT_EQ(pstw_writer_add_message(writer, "Inbox", nullptr), 0u);
  EXPECT_TRUE(failedWith("the message handle is null or an event's"));
  EXPECT_EQ(pstw_writer_add_event(writer, "Calendar", nullptr), 0u);
  EXPECT_TRUE(failedWith("the event handle is null or a message's"));
  // A handle of the other kind is refused, not misread.
  pstw_event event = pstw_create_event();
  EXPECT_EQ(pstw_writer_add_message(writer, "Inbox", reinterpret_cast<pstw_message>(event)), 0u);
  EXPECT_TRUE(failedWith("the message handle is null or an event's"));
  pstw_message message = pstw_create_message();
  EXPECT_EQ(pstw_writer_add_event(writer, "Calendar", reinterpret_cast<pstw_event>(message)), 0u);
  EXPECT_TRUE(failedWith("the event handle is null or a message's"));
  // Null texts take their defaults.
  EXPECT_NE(pstw_create_folder(writer, nullptr), 0u);
  EXPECT_TRUE(pst_writer::api::lastFailure().empty());
  EXPECT_NE(pstw_writer_add_message(writer, nullptr, message), 0u);
  EXPECT_NE(pstw_add_message_simple(writer, nullptr, nullptr, nullptr), 0u);
  EXPECT_NE(pstw_writer_add_event(writer, nullptr, event), 0u);
  EXPECT_EQ(pstw_close(writer), 1);
  pstw_destroy_writer(writer);
  pstw_destroy_message(message);
  pstw_destroy_event(event);
  EXPECT_TRUE(pst_checker::checkFile(folder.file("n.pst")).ok());
}

TEST(WriterApi, UnwritablePathsGiveNoWriter) {
  TempFolder folder;
  // The path names a folder: the claim on the file, its first step, fails.
  const std::string path = folder.path().string();
  EXPECT_EQ(pstw_create_writer(path.c_str()), nullptr);
  EXPECT_TRUE(failedWith("File I/O failed during file creation on '" + path + "'"));
  EXPECT_TRUE(failedWith("File I/O failed during file locking on '" + path + "'"));
  // A parent of the path is a file.
  const std::string file = folder.file("plain-file");
  std::ofstream(file) << "x";
  EXPECT_EQ(pstw_create_writer((file + "/out.pst").c_str()), nullptr);
  EXPECT_TRUE(failedWith("File I/O failed during directory creation on '" + file + "': "));
#if !defined(_WIN32)
  EXPECT_TRUE(failedWith("directory creation on '" + file + "': Not a directory"));
#endif
#if !defined(_WIN32)
  // A folder without write permission (root may write anywhere). Windows has
  // no such mode bits: its folders' access lists are not the writer's concern.
  if (::geteuid() != 0) {
    const std::filesystem::path locked = folder.path() / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    EXPECT_EQ(pstw_create_writer((locked / "out.pst").string().c_str()), nullptr);
    EXPECT_TRUE(failedWith("Permission denied"));
    ::chmod(locked.c_str(), 0700);
  }
#endif
}

TEST(WriterApi, AFileThatCannotBeWrittenIsNeverReportedFinished) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Every write to /dev/full fails for want of space.
  pstw_writer writer = pstw_create_writer("/dev/full");
  if (writer == nullptr) return;  // the header could not be written: refused at once
  addMessage(writer, "Inbox", "lost", 50000);
  const std::string full = "on '/dev/full': write failed";
  EXPECT_EQ(pstw_close(writer), 0);
  EXPECT_TRUE(failedWith("File I/O failed during closing on '/dev/full'"));
  EXPECT_TRUE(failedWith(full));
  EXPECT_EQ(pstw_close(writer), 0) << "a retry cannot finish it either";
  EXPECT_TRUE(failedWith(full));
  EXPECT_EQ(addMessage(writer, "Inbox", "after"), 0u);
  EXPECT_TRUE(failedWith("Serialization failed for message: "));
  pstw_destroy_writer(writer);
}

TEST(WriterApi, CreatesMissingFoldersAndAnEmptyFileOfTheMinimumSize) {
  TempFolder folder;
  const std::string path = folder.file("a/b/c/out.pst");
  pstw_writer writer = pstw_create_writer(path.c_str());
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(pstw_close(writer), 1);
  EXPECT_EQ(std::filesystem::file_size(path), 262144u);
  pstw_destroy_writer(writer);
  const pst_checker::Report report = pst_checker::checkFile(path);
  EXPECT_TRUE(report.ok()) << report.text();
}

TEST(WriterApi, CloseTwiceAndEveryAddAfterCloseFail) {
  TempFolder folder;
  const std::string path = folder.file("c.pst");
  pstw_writer writer = pstw_create_writer(path.c_str());
  ASSERT_NE(writer, nullptr);
  EXPECT_NE(addMessage(writer, "Inbox", "before"), 0u);
  EXPECT_EQ(pstw_close(writer), 1);
  const std::vector<uint8_t> closed = readBytes(path);
  EXPECT_EQ(pstw_close(writer), 1) << "a second close does nothing and succeeds";
  const std::string notOpen = "block allocation on '" + path + "': file not open";
  EXPECT_EQ(pstw_create_folder(writer, "late"), 0u);
  EXPECT_TRUE(failedWith(notOpen));
  EXPECT_EQ(addMessage(writer, "Inbox", "after"), 0u);
  EXPECT_TRUE(failedWith("Serialization failed for message: "));
  EXPECT_TRUE(failedWith(notOpen));
  EXPECT_EQ(addMessage(writer, "New folder", "after"), 0u);
  EXPECT_TRUE(failedWith(notOpen));
  EXPECT_EQ(pstw_add_message_simple(writer, "Inbox", "s", "b"), 0u);
  EXPECT_TRUE(failedWith(notOpen));
  EXPECT_EQ(addEvent(writer, "Calendar", "after"), 0u);
  EXPECT_TRUE(failedWith(notOpen));
  pstw_destroy_writer(writer);
  EXPECT_EQ(readBytes(path), closed) << "nothing after close reaches the file";
}

TEST(WriterApi, DestroyWithoutCloseFinishesTheFile) {
  TempFolder folder;
  const std::string closedPath = folder.file("closed.pst");
  const std::string destroyedPath = folder.file("destroyed.pst");
  for (const std::string* path : {&closedPath, &destroyedPath}) {
    pstw_writer writer = pstw_create_writer(path->c_str());
    ASSERT_NE(writer, nullptr);
    addMessage(writer, "Inbox", "one", 20000);
    addEvent(writer, "Calendar", "two");
    if (path == &closedPath) {
      EXPECT_EQ(pstw_close(writer), 1);
    }
    pstw_destroy_writer(writer);
  }
  const pst_checker::Report a = pst_checker::checkFile(closedPath);
  const pst_checker::Report b = pst_checker::checkFile(destroyedPath);
  EXPECT_TRUE(a.ok()) << a.text();
  EXPECT_TRUE(b.ok()) << b.text();
  EXPECT_EQ(a.nodes.size(), b.nodes.size());
  EXPECT_EQ(std::filesystem::file_size(closedPath), std::filesystem::file_size(destroyedPath));
}

// Each writer numbers its items from 1, messages and events alike, whatever
// other writers the process runs before or beside it.
TEST(WriterApi, ItemIdsGrowAcrossKindsFromOneInEveryWriter) {
  TempFolder folder;
  pstw_writer one = pstw_create_writer(folder.file("1.pst").c_str());
  pstw_writer two = pstw_create_writer(folder.file("2.pst").c_str());
  EXPECT_EQ(addMessage(one, "Inbox", "a"), 1u);
  EXPECT_EQ(addEvent(two, "Calendar", "b"), 1u);
  EXPECT_EQ(pstw_add_message_simple(one, "Inbox", "c", "d"), 2u);
  EXPECT_EQ(addEvent(one, "Calendar", "e"), 3u);
  EXPECT_EQ(addMessage(two, "Inbox", "f"), 2u);
  EXPECT_EQ(pstw_close(one), 1);
  EXPECT_EQ(pstw_close(two), 1);
  pstw_destroy_writer(one);
  pstw_destroy_writer(two);
}

#if !defined(_WIN32)
// Sets TMPDIR for the life of the object, then puts back what it was.
class TemporaryFolderSetting {
 public:
  explicit TemporaryFolderSetting(const std::filesystem::path& folder) {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) saved_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderSetting() {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  TemporaryFolderSetting(const TemporaryFolderSetting&) = delete;
  TemporaryFolderSetting& operator=(const TemporaryFolderSetting&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The descriptors of this process open on files made in folder (named or
// not, removed or not).
std::vector<int> descriptorsIn(const std::filesystem::path& folder) {
  std::vector<int> found;
  const std::string prefix = folder.string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(prefix, 0) == 0) {
      found.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

// Older records of the registries wait in a spill file in the temporary
// folder while the writer runs: only its owner may read it, no child process
// inherits it and it has no name in the folder, so nothing of it is left,
// even by a killed process. A temporary folder that cannot be used keeps the
// records in memory instead. Both files are sound and hold every message.
TEST(WriterApi, SpillFileIsTemporaryPrivateAndOptional) {
  TempFolder folder;
  const std::filesystem::path spillFolder = folder.path() / "tmp";
  std::filesystem::create_directory(spillFolder);
  auto countFiles = [&] {
    return std::distance(std::filesystem::directory_iterator(spillFolder),
                         std::filesystem::directory_iterator());
  };
  for (const bool usable : {true, false}) {
    SCOPED_TRACE(usable ? "usable temporary folder" : "missing temporary folder");
    TemporaryFolderSetting setting(usable ? spillFolder : folder.path() / "missing");
    const std::string path = folder.file(usable ? "spilled.pst" : "in_memory.pst");
    pstw_writer writer = pstw_create_writer(path.c_str());
    ASSERT_NE(writer, nullptr);
    for (int i = 0; i < 2000; ++i) {
      ASSERT_NE(addMessage(writer, i % 2 == 0 ? "Even" : "Odd", "m" + std::to_string(i)), 0u);
    }
    EXPECT_EQ(countFiles(), 0) << "the spill file has no name in the folder";
    const std::vector<int> spill = descriptorsIn(spillFolder);
    ASSERT_EQ(spill.size(), usable ? 1u : 0u);
    for (const int fd : spill) {
      struct stat info {};
      ASSERT_EQ(fstat(fd, &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u) << "readable by its owner alone";
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "not inherited by a child process";
    }
    EXPECT_EQ(pstw_close(writer), 1);
    pstw_destroy_writer(writer);
    EXPECT_TRUE(descriptorsIn(spillFolder).empty()) << "the spill file is closed";
    EXPECT_EQ(countFiles(), 0);
    const pst_checker::Report report = pst_checker::checkFile(path);
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_GE(report.nodes.size(), 2000u);
  }
}

// A spill file that another program shortens or writes to under the writer
// fails the writer with that cause; it is never read back as other records
// and reported finished.
TEST(WriterApi, AChangedSpillFileFailsTheWriterWithItsCause) {
  struct Change {
    const char* name;
    void (*apply)(const std::string& file);
  };
  const Change changes[] = {
      {"shortened", [](const std::string& file) { ASSERT_EQ(truncate(file.c_str(), 4096), 0); }},
      {"overwritten",
       [](const std::string& file) {
         std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(1000);
         out.write("changed by someone else", 23);
         ASSERT_TRUE(out.good());
       }},
  };
  TempFolder folder;
  const std::filesystem::path spillFolder = folder.path() / "tmp";
  std::filesystem::create_directory(spillFolder);
  TemporaryFolderSetting setting(spillFolder);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const std::string path = folder.file(std::string(change.name) + ".pst");
    pstw_writer writer = pstw_create_writer(path.c_str());
    ASSERT_NE(writer, nullptr);
    for (int i = 0; i < 3000; ++i) ASSERT_NE(addMessage(writer, "Inbox", "m"), 0u);
    const std::vector<int> spill = descriptorsIn(spillFolder);
    ASSERT_EQ(spill.size(), 1u);
    change.apply("/proc/self/fd/" + std::to_string(spill[0]));
    // More records are stored after the change, past a shortened end.
    bool added = true;
    for (int i = 0; i < 3000 && added; ++i) added = addMessage(writer, "Inbox", "n") != 0u;
    if (added) {
      EXPECT_EQ(pstw_close(writer), 0);
    }
    EXPECT_TRUE(failedWith("temporary file was")) << pst_writer::api::lastFailure();
    pstw_destroy_writer(writer);
  }
}
#endif

}  // namespace
