// A temporary file that keeps what a writer needs only at close (its
// registries' older records), so that the writer's memory does not grow with
// the number of items. Made in the system's temporary folder on first use and
// removed when the SpillFile is destroyed. When the file cannot be made or a
// write fails, store reports it and the caller keeps its bytes in memory: the
// spill file saves memory and never decides whether a writer succeeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace pst_writer {

class SpillFile {
 public:
  SpillFile() = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Appends size bytes and returns their offset in the spill file, or none
  // when they could not be written (nothing is then kept of them).
  std::optional<std::uint64_t> store(const void* bytes, std::size_t size) noexcept;
  // Reads back size bytes stored at offset. Throws PSTWriterException when
  // they cannot be read.
  void load(std::uint64_t offset, void* bytes, std::size_t size) const;
  // Bytes stored so far.
  std::uint64_t size() const { return end_; }

 private:
  bool openFile() noexcept;

  std::filesystem::path path_;  // empty until the file is made
  std::string name_;            // the path as UTF-8, for messages
  mutable std::fstream file_;
  std::uint64_t end_ = 0;
  bool failed_ = false;  // the file could not be made or written: store no more
};

}  // namespace pst_writer
