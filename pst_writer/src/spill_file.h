// A temporary file that keeps what a writer needs only at close (its
// registries' older records), so that the writer's memory does not grow with
// the number of items. Made in the system's temporary folder on first use,
// readable by its owner alone and never passed to a child process. Where the
// system allows, it has no name from the start (Linux) or from its opening
// on (other POSIX systems unlink it at once; on Windows it is deleted when
// its handle closes), so that no file of it is left behind, even by a
// process that is killed.
//
// When the file cannot be made or a write fails, store reports it and the
// caller keeps its bytes in memory: the spill file saves memory and never
// decides whether a writer succeeds. What is read back is checked against
// the record's checksum, which stays in memory: a record that comes back
// short or changed (the file shortened or written by someone else) is a
// failure, never a silently different value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pst_writer {

class SpillFile {
 public:
  // Where a stored record lies, and the checksum of its bytes.
  struct Record {
    std::uint64_t offset = 0;
    std::uint32_t check = 0;
  };

  SpillFile() = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Appends size bytes and returns their record, or none when they could
  // not be written (nothing is then kept of them).
  std::optional<Record> store(const void* bytes, std::size_t size) noexcept;
  // Writes length bytes of whole, from at on, over the same bytes of
  // record, where whole is the record's new content of size bytes, and
  // takes whole's checksum. False when they could not be written: the
  // record is then not to be read again.
  bool rewrite(Record& record, const void* whole, std::size_t size, std::size_t at,
               std::size_t length) noexcept;
  // Reads back the size bytes of record. Throws PSTWriterException when they
  // cannot be read or are not the bytes stored.
  void load(const Record& record, void* bytes, std::size_t size) const;
  // Bytes stored so far.
  std::uint64_t size() const { return end_; }

 private:
  bool openFile() noexcept;

  int fd_ = -1;       // open file, or -1
  std::string name_;  // where it was made, as UTF-8, for messages
  std::uint64_t end_ = 0;
  bool failed_ = false;  // the file could not be made or written: store no more
};

}  // namespace pst_writer
