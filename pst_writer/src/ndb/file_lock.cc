#include "ndb/file_lock.h"

#include <string>
#include <system_error>

#include "errors.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pst_writer::ndb {

namespace {
constexpr const char* kOperation = "file locking";
constexpr const char* kInUse = "in use by another writer";

[[noreturn]] void failLock(const std::filesystem::path& path, const std::string& reason) {
  throw FileIOException(kOperation, path.string(), reason);
}
}  // namespace

FileLock::~FileLock() { release(); }

#if defined(_WIN32)

namespace {
// The claim is one byte far beyond any length the file reaches: Windows
// locks keep other handles from the bytes they cover, and the writer's own
// stream must still reach every byte of the file.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFEu;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

std::string systemMessage(DWORD code) {
  return std::error_code(static_cast<int>(code), std::system_category()).message();
}
}  // namespace

void FileLock::acquire(const std::filesystem::path& path) {
  release();
  // No FILE_SHARE_DELETE: while the claim is held, the file cannot be
  // deleted or renamed away.
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) failLock(path, kInUse);
    failLock(path, systemMessage(code));
  }
  OVERLAPPED where{};
  where.Offset = kLockOffsetLow;
  where.OffsetHigh = kLockOffsetHigh;
  // A share without byte-range locks still takes the file: the claim is
  // lost there, the file is not.
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      CloseHandle(handle);
      failLock(path, kInUse);
    }
  }
  handle_ = handle;
  path_ = path;
}

bool FileLock::stillAtPath() const {
  if (handle_ == nullptr) return false;
  // The file cannot be removed while the claim is held (see acquire).
  return GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void FileLock::release() noexcept {
  if (handle_ == nullptr) return;
  OVERLAPPED where{};
  where.Offset = kLockOffsetLow;
  where.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &where);
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

#else

void FileLock::acquire(const std::filesystem::path& path) {
  release();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) failLock(path, std::generic_category().message(errno));
  // flock claims belong to the open file, so a second writer in this same
  // process is kept out as well as one in another process.
  // A file system without locks (ENOLCK, EOPNOTSUPP) still takes the file:
  // the claim is lost there, the file is not.
  // Only a regular file is claimed: a device such as /dev/full or /dev/null
  // holds no file that two writers could mix, and many may write to it.
  struct stat opened {};
  const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  if (regular && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    failLock(path, kInUse);
  }
  fd_ = fd;
  path_ = path;
}

bool FileLock::stillAtPath() const {
  if (fd_ < 0) return false;
  struct stat held {};
  struct stat named {};
  if (::fstat(fd_, &held) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
  return held.st_nlink > 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void FileLock::release() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);  // closing the file gives the claim up
  fd_ = -1;
}

#endif

}  // namespace pst_writer::ndb
