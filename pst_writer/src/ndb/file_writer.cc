#include "ndb/file_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "errors.h"
#include "ndb/header.h"

namespace pst_writer::ndb {

namespace {

// The largest length a file offset of the stream can reach.
constexpr std::uint64_t kMaxFileLength =
    static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max());

// The caller's bytes name the file; on Windows they are read as UTF-8.
std::filesystem::path nativePath(const std::string& path) {
#if defined(_WIN32)
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
#else
  return std::filesystem::path(path);
#endif
}

// The path without its last component ("\" and "/" both separate), with the
// separators that end it dropped; empty for a bare file name.
std::string parentFolder(const std::string& path) {
  const std::size_t last = path.find_last_of("\\/");
  if (last == std::string::npos) return {};
  std::string parent = path.substr(0, last);
  while (!parent.empty() && (parent.back() == '/' || parent.back() == '\\')) parent.pop_back();
  return parent;
}

void checkLength(std::uint64_t offset, std::uint64_t count, const char* what) {
  if (offset > kMaxFileLength || count > kMaxFileLength - offset) {
    throw std::length_error(std::string(what) + ": the file cannot grow beyond " +
                            std::to_string(kMaxFileLength) + " bytes");
  }
}

}  // namespace

FileWriter::FileWriter(std::string path) : path_(std::move(path)) {}

FileWriter::~FileWriter() {
  try {
    close();
  } catch (...) {
    // Destruction never fails; the file stays as far as it was written.
  }
}

void FileWriter::fail(const std::string& operation, const std::string& reason) const {
  throw FileIOException(operation, path_, reason);
}

void FileWriter::open() {
  const std::string parent = parentFolder(path_);
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(nativePath(parent), error);
    if (error) throw FileIOException("directory creation", parent, error.message());
  }
  // The buffer first: running out of memory leaves the writer closed.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferCapacity);
  if (file_.is_open()) file_.close();
  file_.clear();
  // The claim before the truncation: a file that another writer is filling
  // is left as it is.
  try {
    lock_.acquire(nativePath(path_));
  } catch (...) {
    open_ = false;
    buffer_.reset();
    throw;
  }
  // Unbuffered stream: the writer's own buffer decides when bytes go out.
  file_.rdbuf()->pubsetbuf(nullptr, 0);
  file_.open(nativePath(path_), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  if (!file_.is_open()) {
    file_.clear();
    open_ = false;
    buffer_.reset();
    lock_.release();
    fail("file opening", "unknown reason");
  }
  open_ = true;
  failed_ = false;
  end_ = 0;
  diskEnd_ = 0;
  bufferSize_ = 0;
  bufferStored_ = 0;
}

void FileWriter::writeToFile(std::uint64_t offset, const std::uint8_t* bytes, std::uint64_t count,
                             const char* operation) {
  file_.seekp(static_cast<std::streamoff>(offset), std::ios::beg);
  if (file_.fail()) {
    file_.clear();
    fail(operation, "seek failed");
  }
  file_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
  file_.flush();
  if (file_.fail()) {
    file_.clear();
    fail(operation, "write failed");
  }
}

void FileWriter::fillZerosTo(std::size_t position) {
  if (position <= bufferStored_) return;
  std::memset(buffer_.get() + bufferStored_, 0, position - bufferStored_);
  bufferStored_ = position;
}

void FileWriter::flushBuffer(const char* operation) {
  if (bufferSize_ == 0) return;
  // On failure the bytes stay buffered, so that a later flush can still
  // write them.
  fillZerosTo(bufferSize_);
  writeToFile(diskEnd_, buffer_.get(), bufferSize_, operation);
  diskEnd_ += bufferSize_;
  bufferSize_ = 0;
  bufferStored_ = 0;
}

void FileWriter::appendToBuffer(std::uint64_t count, const char* operation) {
  while (count > 0) {
    if (bufferSize_ > 0 && bufferSize_ + count > kBufferCapacity) flushBuffer(operation);
    const std::uint64_t piece = std::min<std::uint64_t>(count, kBufferCapacity - bufferSize_);
    bufferSize_ += static_cast<std::size_t>(piece);
    end_ += piece;
    count -= piece;
  }
}

void FileWriter::writeRange(std::uint64_t offset, const std::uint8_t* bytes, std::uint64_t count,
                            const char* operation) {
  checkLength(offset, count, operation);
  if (offset + count > end_) appendToBuffer(offset + count - end_, operation);
  if (offset < diskEnd_) {
    const std::uint64_t below = std::min(count, diskEnd_ - offset);
    writeToFile(offset, bytes, below, operation);
    offset += below;
    bytes += below;
    count -= below;
  }
  if (count == 0) return;
  const auto position = static_cast<std::size_t>(offset - diskEnd_);
  fillZerosTo(position);
  std::memcpy(buffer_.get() + position, bytes, count);
  bufferStored_ = std::max(bufferStored_, position + static_cast<std::size_t>(count));
}

std::uint64_t FileWriter::appendZeros(std::uint64_t count) {
  if (!open_) fail("block allocation", "file not open");
  checkLength(end_, count, "block allocation");
  const std::uint64_t offset = end_;
  appendToBuffer(count, "block allocation");
  return offset;
}

void FileWriter::writeAt(std::uint64_t offset, const void* bytes, std::uint64_t count) {
  if (!open_) fail("write at", "file not open");
  if (bytes == nullptr || count == 0) return;
  writeRange(offset, static_cast<const std::uint8_t*>(bytes), count, "write at");
}

void FileWriter::writeAt(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  writeAt(offset, bytes.data(), bytes.size());
}

std::span<std::uint8_t> FileWriter::bufferedRange(std::uint64_t offset, std::uint64_t count) {
  if (!open_) fail("write at", "file not open");
  if (count == 0 || offset < diskEnd_ || offset > end_ || count > end_ - offset) return {};
  const auto position = static_cast<std::size_t>(offset - diskEnd_);
  fillZerosTo(position);
  bufferStored_ = std::max(bufferStored_, position + static_cast<std::size_t>(count));
  return {buffer_.get() + position, static_cast<std::size_t>(count)};
}

void FileWriter::flush() {
  if (!open_) fail("buffer flush", "file not open");
  flushBuffer("buffer flush");
}

void FileWriter::padTo(std::uint64_t minimumLength) {
  if (!open_ || end_ >= minimumLength) return;
  checkLength(0, minimumLength, "padding");
  try {
    appendToBuffer(minimumLength - end_, "padding");
  } catch (const FileIOException&) {
    // Reported by close(), which also writes whatever is still buffered.
    failed_ = true;
  }
}

void FileWriter::close() {
  if (!open_) return;
  try {
    flushBuffer("closing");
  } catch (const FileIOException&) {
    fail("closing", "flush failed");
  }
  if (failed_) {
    failed_ = false;
    fail("closing", "flush failed");
  }
  file_.flush();
  if (file_.fail()) {
    file_.clear();
    fail("closing", "flush failed");
  }
  file_.close();
  open_ = false;
  buffer_.reset();
  bufferSize_ = 0;
  bufferStored_ = 0;
  const bool present = lock_.stillAtPath();
  lock_.release();
  if (file_.fail()) {
    file_.clear();
    fail("closing", "close failed");
  }
  if (!present) fail("closing", "file removed");
}

void FileWriter::writeHeader() {
  if (!open_) fail("header write", "file not open");
  const std::vector<std::uint8_t> image = buildHeader();
  writeRange(0, image.data(), image.size(), "header write");
}

}  // namespace pst_writer::ndb
