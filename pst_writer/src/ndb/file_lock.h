// An exclusive claim on an output file: taken before the file is truncated
// and held until it is closed, so that two writers (in one process or in
// two) never write into one file. The claim is advisory: it keeps out other
// writers of this library, not other programs. On a file system without
// locks the file is written unclaimed; a device (not a regular file) is
// written unclaimed too.
#pragma once

#include <filesystem>

namespace pst_writer::ndb {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the file at path (creating it, keeping its contents) and claims
  // it without waiting. Throws FileIOException "file locking" with the
  // reason "in use by another writer" when another writer holds it, or with
  // the system's message when the file cannot be opened.
  void acquire(const std::filesystem::path& path);

  // Whether the claimed file is still reachable under its path: false once
  // it (or a folder above it) was removed or replaced by another file.
  bool stillAtPath() const;

  // Gives the claim up; nothing happens when none is held.
  void release() noexcept;

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::filesystem::path path_;
};

}  // namespace pst_writer::ndb
