#include "ndb/file_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "ndb/header.h"
#include "temp_folder.h"

namespace pst_writer::ndb {
namespace {

using testing::readFile;
using testing::TempFolder;

std::string failureText(const std::function<void()>& action) {
  try {
    action();
  } catch (const FileIOException& e) {
    return e.what();
  }
  return "(no FileIOException)";
}

std::string ioText(const std::string& operation, const std::string& path,
                   const std::string& reason) {
  return "PSTWriter Error: File I/O failed during " + operation + " on '" + path + "': " + reason;
}

TEST(FileWriter, OpenCreatesMissingParentFoldersAndTruncates) {
  TempFolder temp;
  const std::string path = temp.file("a/b//c/out.pst");
  {
    std::filesystem::create_directories(temp.path() / "a");
    FileWriter writer(path);
    writer.open();
    EXPECT_TRUE(writer.isOpen());
    EXPECT_EQ(writer.end(), 0U);
    writer.appendZeros(1000);
    writer.close();
  }
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "a/b/c"));
  EXPECT_EQ(std::filesystem::file_size(path), 1000U);
  FileWriter again(path);
  again.open();
  again.close();
  EXPECT_EQ(std::filesystem::file_size(path), 0U);
}

TEST(FileWriter, OpenFailuresNameTheirStep) {
  TempFolder temp;
  std::ofstream(temp.file("plain")) << "x";
  const std::string underFile = temp.file("plain/sub/out.pst");
  FileWriter blocked(underFile);
  const std::string text = failureText([&] { blocked.open(); });
  EXPECT_EQ(text.rfind(ioText("directory creation", temp.file("plain/sub"), ""), 0), 0U) << text;
  EXPECT_GT(text.size(), ioText("directory creation", temp.file("plain/sub"), "").size());
  EXPECT_FALSE(blocked.isOpen());

  std::filesystem::create_directories(temp.path() / "folder.pst");
  FileWriter onFolder(temp.file("folder.pst"));
  // The claim on the file is the first step that opens it.
  const std::string onFolderText = failureText([&] { onFolder.open(); });
  EXPECT_EQ(onFolderText.rfind(ioText("file locking", temp.file("folder.pst"), ""), 0), 0U)
      << onFolderText;
  EXPECT_FALSE(onFolder.isOpen());
}

TEST(FileWriter, ClosedFileRefusesWritesAndIgnoresPadAndClose) {
  TempFolder temp;
  const std::string path = temp.file("out.pst");
  FileWriter writer(path);
  const std::uint8_t byte = 1;
  EXPECT_EQ(failureText([&] { writer.appendZeros(1); }),
            ioText("block allocation", path, "file not open"));
  EXPECT_EQ(failureText([&] { writer.writeAt(0, &byte, 0); }),
            ioText("write at", path, "file not open"));
  EXPECT_EQ(failureText([&] { writer.flush(); }), ioText("buffer flush", path, "file not open"));
  EXPECT_EQ(failureText([&] { writer.writeHeader(); }),
            ioText("header write", path, "file not open"));
  EXPECT_EQ(failureText([&] { writer.bufferedRange(0, 1); }),
            ioText("write at", path, "file not open"));
  writer.open();
  writer.appendZeros(10);
  writer.close();
  writer.close();  // a second close does nothing
  writer.padTo(0x40000);
  EXPECT_EQ(failureText([&] { writer.writeAt(0, &byte, 1); }),
            ioText("write at", path, "file not open"));
  EXPECT_EQ(std::filesystem::file_size(path), 10U);
}

TEST(FileWriter, AppendZerosReturnsTheOffsetAndZeroCountWritesNothing) {
  TempFolder temp;
  FileWriter writer(temp.file("out.pst"));
  writer.open();
  EXPECT_EQ(writer.appendZeros(0), 0U);
  EXPECT_EQ(writer.appendZeros(100), 0U);
  EXPECT_EQ(writer.appendZeros(0), 100U);
  EXPECT_EQ(writer.appendZeros(28), 100U);
  const std::uint8_t byte = 7;
  writer.writeAt(5, &byte, 0);
  writer.writeAt(5, nullptr, 1);
  EXPECT_EQ(writer.end(), 128U);
  writer.close();
  EXPECT_EQ(readFile(temp.file("out.pst")), std::vector<std::uint8_t>(128, 0));
}

TEST(FileWriter, WriteHeaderPutsTheCreationImageFirst) {
  TempFolder temp;
  FileWriter writer(temp.file("out.pst"));
  writer.open();
  writer.writeHeader();
  EXPECT_EQ(writer.end(), kHeaderSize);
  writer.close();
  EXPECT_EQ(readFile(temp.file("out.pst")), buildHeader());
}

TEST(FileWriter, PadToAppendsUpToTheLength) {
  TempFolder temp;
  FileWriter writer(temp.file("out.pst"));
  writer.open();
  writer.appendZeros(0x12345);
  const std::uint8_t marker = 0xAB;
  writer.writeAt(0x12344, &marker, 1);
  writer.padTo(0x40000);
  EXPECT_EQ(writer.end(), 0x40000U);
  writer.padTo(0x30000);  // already long enough
  EXPECT_EQ(writer.end(), 0x40000U);
  writer.close();
  const std::vector<std::uint8_t> bytes = readFile(temp.file("out.pst"));
  ASSERT_EQ(bytes.size(), 0x40000U);
  EXPECT_EQ(bytes[0x12344], 0xAB);
  for (std::size_t at = 0x12345; at < bytes.size(); ++at) ASSERT_EQ(bytes[at], 0) << at;
}

// The buffered writer against a plain model of the file: appends of every
// size (small blocks, runs past the buffer), writes into the buffered tail,
// positioned writes into the part already on disk, writes that straddle both
// and writes that extend the file.
TEST(FileWriter, BufferedOutputMatchesAModelOfTheFile) {
  TempFolder temp;
  const std::string path = temp.file("out.pst");
  std::mt19937_64 random(20240611);
  std::vector<std::uint8_t> model;
  FileWriter writer(path);
  writer.open();
  for (int step = 0; step < 300; ++step) {
    const int kind = static_cast<int>(random() % 12);
    if (kind >= 10) {
      // A fresh range filled in place, as blocks are.
      const std::uint64_t count = 1 + random() % 9000;
      const std::uint64_t offset = writer.appendZeros(count);
      model.resize(model.size() + count, 0);
      const std::span<std::uint8_t> view = writer.bufferedRange(offset, count);
      ASSERT_EQ(view.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        view[i] = static_cast<std::uint8_t>(random());
        model[offset + i] = view[i];
      }
    } else if (kind < 5) {
      const std::uint64_t count = kind == 0 ? random() % 1'200'000 : random() % 9000;
      EXPECT_EQ(writer.appendZeros(count), model.size());
      model.resize(model.size() + count, 0);
    } else {
      const std::uint64_t count = 1 + random() % (kind == 9 ? 2'000'000 : 9000);
      const std::uint64_t offset = random() % (model.size() + 5000);
      std::vector<std::uint8_t> bytes(count);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      writer.writeAt(offset, bytes);
      if (offset + count > model.size()) model.resize(offset + count, 0);
      std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    ASSERT_EQ(writer.end(), model.size());
    if (step % 97 == 0) writer.flush();
  }
  writer.close();
  const std::vector<std::uint8_t> bytes = readFile(path);
  ASSERT_EQ(bytes.size(), model.size());
  EXPECT_TRUE(bytes == model);
}

// Writing in place: a view only for ranges wholly in the buffered part; what
// is written through it reaches the file, and appended space that nobody
// writes reads as zeros even where the buffer held earlier bytes.
TEST(FileWriter, BufferedRangeIsAViewOfTheBufferedTail) {
  TempFolder temp;
  const std::string path = temp.file("out.pst");
  std::vector<std::uint8_t> model;
  FileWriter writer(path);
  writer.open();
  writer.appendZeros(3000);
  model.resize(3000, 0);
  std::vector<std::uint8_t> noise(3000, 0xEE);
  writer.writeAt(0, noise);
  std::copy(noise.begin(), noise.end(), model.begin());
  writer.flush();  // the buffer's array still holds the 0xEE bytes

  EXPECT_EQ(writer.appendZeros(5000), 3000U);
  model.resize(8000, 0);
  EXPECT_TRUE(writer.bufferedRange(2999, 2).empty()) << "starts in the flushed part";
  EXPECT_TRUE(writer.bufferedRange(7990, 11).empty()) << "reaches past the end";
  EXPECT_TRUE(writer.bufferedRange(8000, 0).empty());
  EXPECT_TRUE(writer.bufferedRange(~std::uint64_t{0}, 2).empty());

  for (const auto& [offset, count] :
       {std::pair<std::uint64_t, std::uint64_t>{4000, 64}, {3000, 16}, {7936, 64}, {4032, 100}}) {
    const std::span<std::uint8_t> view = writer.bufferedRange(offset, count);
    ASSERT_EQ(view.size(), count) << offset;
    for (std::size_t i = 0; i < view.size(); ++i) {
      view[i] = static_cast<std::uint8_t>(offset + i);
      model[offset + i] = view[i];
    }
  }
  writer.close();
  EXPECT_TRUE(readFile(path) == model);
}

TEST(FileWriter, FlushPutsEveryByteOnDisk) {
  TempFolder temp;
  const std::string path = temp.file("out.pst");
  FileWriter writer(path);
  writer.open();
  writer.writeHeader();
  writer.appendZeros(0x6400 - kHeaderSize);
  writer.flush();
  EXPECT_EQ(std::filesystem::file_size(path), 0x6400U);
  EXPECT_EQ(readFile(path).size(), 0x6400U);
  writer.close();
}

TEST(FileWriter, LengthsBeyondAFileOffsetAreRefused) {
  TempFolder temp;
  FileWriter writer(temp.file("out.pst"));
  writer.open();
  writer.appendZeros(64);
  const std::uint8_t byte = 1;
  EXPECT_THROW(writer.appendZeros(~std::uint64_t{0}), std::length_error);
  EXPECT_THROW(writer.writeAt(~std::uint64_t{0} - 1, &byte, 1), std::length_error);
  EXPECT_THROW(writer.writeAt(std::uint64_t{1} << 63, &byte, 1), std::length_error);
  EXPECT_EQ(writer.end(), 64U);
  writer.close();
  EXPECT_EQ(std::filesystem::file_size(temp.file("out.pst")), 64U);
}

// A device that accepts no bytes: buffered data cannot be written, and the
// failure is reported rather than lost. The writer stays open so that close
// can be tried again.
TEST(FileWriter, AFullDeviceIsReportedAtFlushAndClose) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  FileWriter writer("/dev/full");
  writer.open();
  writer.appendZeros(4096);
  EXPECT_EQ(failureText([&] { writer.flush(); }),
            ioText("buffer flush", "/dev/full", "write failed"));
  EXPECT_EQ(failureText([&] { writer.close(); }), ioText("closing", "/dev/full", "flush failed"));
  EXPECT_TRUE(writer.isOpen());
  EXPECT_EQ(failureText([&] { writer.close(); }), ioText("closing", "/dev/full", "flush failed"));
}

TEST(FileWriter, AFailedPadIsReportedByClose) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  FileWriter writer("/dev/full");
  writer.open();
  writer.padTo(3 << 20);  // larger than the buffer: its flushes fail quietly
  EXPECT_EQ(failureText([&] { writer.close(); }), ioText("closing", "/dev/full", "flush failed"));
}

}  // namespace
}  // namespace pst_writer::ndb
