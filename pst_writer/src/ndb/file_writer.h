// The output file. Every byte of the file passes through FileWriter.
//
// Output is buffered: the bytes from the last flush to the end of the file
// (appended zeros and the blocks written over them) are held in memory and
// written in one piece when the buffer is full, at flush() and at close().
// Appended zeros cost nothing until they are written out or written over: the
// buffer fills them in only where a later write or the flush needs them.
// Writes below the flushed part (the reserved header and map-page areas) are
// positioned writes into the file. end() is always the file's logical length;
// the length on disk catches up at the next flush.
//
// Failures are FileIOException with the operations and reasons
//   open:        "directory creation" / <system message> (path = parent folder),
//                "file locking" / "in use by another writer" | <system message>,
//                "file opening" / "unknown reason"
//   appendZeros: "block allocation" / "file not open" | "write failed"
//   writeAt:     "write at" / "file not open" | "seek failed" | "write failed"
//   bufferedRange: "write at" / "file not open"
//   writeHeader: "header write" / "file not open" | "write failed"
//   flush:       "buffer flush" / "file not open" | "write failed"
//   close:       "closing" / "flush failed" | "close failed" |
//                "file removed" (the finished file no longer stands at its path)
// A length the file cannot reach (beyond 2^63 - 1 bytes) is refused with
// std::length_error before anything is written.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ndb/file_lock.h"

namespace pst_writer::ndb {

class FileWriter {
 public:
  // Keeps the path; opens nothing.
  explicit FileWriter(std::string path);
  // Closes the file if it is still open, discarding any failure.
  ~FileWriter();

  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Creates the missing parent folders ("\" and "/" both separate), claims
  // the file against every other writer (FileLock) and then creates it or
  // truncates it to length 0. end() becomes 0. The claim is held until
  // close().
  void open();

  // Appends count zero bytes and returns the offset at which they begin (the
  // length before the call). count 0 appends nothing and returns the length.
  std::uint64_t appendZeros(std::uint64_t count);

  // Writes count bytes at offset, overwriting or extending the file. Nothing
  // happens for count 0 or null bytes (but a closed file still fails).
  void writeAt(std::uint64_t offset, const void* bytes, std::uint64_t count);
  void writeAt(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);

  // For writing a range in place: a writable view of the count bytes at
  // offset when all of them lie in the buffered part of the file (from the
  // last flush to end()), which is where a range just appended lies when it
  // is not larger than the buffer; an empty view otherwise and for count 0
  // (the caller then uses writeAt). The caller must overwrite every byte of
  // the view before its next call on the writer: the view's contents are not
  // defined on return.
  std::span<std::uint8_t> bufferedRange(std::uint64_t offset, std::uint64_t count);

  // Writes the buffered bytes to the file.
  void flush();

  // Appends zero bytes until the file is minimumLength bytes long. Does
  // nothing when the file is not open or already long enough; a failed write
  // is reported by close().
  void padTo(std::uint64_t minimumLength);

  // Flushes and closes. Does nothing when the file is not open. When the
  // flush fails the file stays open with its bytes still buffered, so that
  // close() can be tried again; after the close itself the file is not open
  // and its claim is given up. A file that was removed (or replaced) while it
  // was written fails with "file removed" after it is closed.
  void close();

  // Writes the creation header (buildHeader with its creation values) at
  // offset 0 of the new file.
  void writeHeader();

  std::uint64_t end() const { return end_; }
  bool isOpen() const { return open_; }
  const std::string& path() const { return path_; }

 private:
  static constexpr std::size_t kBufferCapacity = 1 << 20;

  void flushBuffer(const char* operation);
  void writeToFile(std::uint64_t offset, const std::uint8_t* bytes, std::uint64_t count,
                   const char* operation);
  void appendToBuffer(std::uint64_t count, const char* operation);
  // Stores the zeros of the buffer up to position (a buffer index).
  void fillZerosTo(std::size_t position);
  void writeRange(std::uint64_t offset, const std::uint8_t* bytes, std::uint64_t count,
                  const char* operation);
  [[noreturn]] void fail(const std::string& operation, const std::string& reason) const;

  std::string path_;
  FileLock lock_;
  std::fstream file_;
  bool open_ = false;
  bool failed_ = false;        // a write that nobody tested has failed
  std::uint64_t end_ = 0;      // logical length of the file
  std::uint64_t diskEnd_ = 0;  // bytes below this offset are in the file
  // The bytes from diskEnd_ to end_: bufferSize_ of them, in an array of
  // kBufferCapacity while the file is open; those from bufferStored_ on are
  // zeros not yet stored in the array.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t bufferSize_ = 0;
  std::size_t bufferStored_ = 0;
};

}  // namespace pst_writer::ndb
