#include "spill_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

#include "errors.h"
#include "ndb/crc32.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pst_writer {

namespace {

// Every record's checksum starts from this seed, so that a run of zero
// bytes (a file shortened and then written past its end) does not check 0.
constexpr std::uint32_t kCheckSeed = 0xFFFFFFFFu;

std::uint32_t checksum(const void* bytes, std::size_t size) {
  return ndb::computeCrc32(static_cast<const std::uint8_t*>(bytes), size, kCheckSeed);
}

// A name no other writer of this or another process uses at the same time.
std::string uniqueName() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device device;
  const std::uint64_t salt =
      (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return "folderwell-" + std::to_string(salt) + "-" + std::to_string(counter.fetch_add(1)) +
         ".spill";
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The platform's part: a new file in folder that only its owner may read,
// that no child process inherits and that is gone once it is closed; -1
// when none can be made. name is set to where it was made.
#if defined(_WIN32)
int openTemporary(const std::filesystem::path& folder, std::string& name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path path = folder / uniqueName();
    const int fd = _wsopen(
        path.c_str(),
        _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY | _O_SHORT_LIVED,
        _SH_DENYRW, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      name = utf8(path);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void closeFile(int fd) { _close(fd); }

// Moves size bytes between bytes and the file at offset, whole: false on
// any failure, and for a read also when the file ends first.
bool transferAt(int fd, char* bytes, std::size_t size, std::uint64_t offset, bool writing) {
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
  while (size > 0) {
    const unsigned step = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    const int done = writing ? _write(fd, bytes, step) : _read(fd, bytes, step);
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}
#else
int openTemporary(const std::filesystem::path& folder, std::string& name) {
#if defined(O_TMPFILE)
  // A file without a name from the start, where the file system has them.
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    name = utf8(folder) + " (an unnamed temporary file)";
    return unnamed;
  }
#endif
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path path = folder / uniqueName();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Open, it needs no name: removed now, nothing of it outlives the
      // process.
      ::unlink(path.c_str());
      name = utf8(path);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void closeFile(int fd) { ::close(fd); }

bool transferAt(int fd, char* bytes, std::size_t size, std::uint64_t offset, bool writing) {
  while (size > 0) {
    const ssize_t done = writing ? ::pwrite(fd, bytes, size, static_cast<off_t>(offset))
                                 : ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
  return true;
}
#endif

}  // namespace

SpillFile::~SpillFile() {
  if (fd_ >= 0) closeFile(fd_);
}

bool SpillFile::openFile() noexcept {
  if (fd_ >= 0) return true;
  if (failed_) return false;
  try {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (!error) fd_ = openTemporary(folder, name_);
  } catch (...) {
    fd_ = -1;
  }
  failed_ = fd_ < 0;
  return !failed_;
}

std::optional<SpillFile::Record> SpillFile::store(const void* bytes, std::size_t size) noexcept {
  if (!openFile()) return std::nullopt;
  // Written from the caller's bytes only: the cast lets one loop serve both ways.
  if (!transferAt(fd_, const_cast<char*>(static_cast<const char*>(bytes)), size, end_, true)) {
    failed_ = true;
    return std::nullopt;
  }
  const Record record{end_, checksum(bytes, size)};
  end_ += size;
  return record;
}

bool SpillFile::rewrite(Record& record, const void* whole, std::size_t size, std::size_t at,
                        std::size_t length) noexcept {
  if (fd_ < 0 || failed_ || at > size || length > size - at) return false;
  char* part = const_cast<char*>(static_cast<const char*>(whole)) + at;  // written from only
  if (!transferAt(fd_, part, length, record.offset + at, true)) {
    failed_ = true;
    return false;
  }
  record.check = checksum(whole, size);
  return true;
}

void SpillFile::load(const Record& record, void* bytes, std::size_t size) const {
  if (fd_ < 0 || record.offset > end_ || size > end_ - record.offset) {
    throw PSTWriterException("the temporary file holds no record at " +
                             std::to_string(record.offset));
  }
  errno = 0;
  if (!transferAt(fd_, static_cast<char*>(bytes), size, record.offset, false)) {
    const int cause = errno;
    throw FileIOException("reading back", name_,
                          cause != 0 ? std::system_category().message(cause)
                                     : "the temporary file was shortened by another program");
  }
  if (checksum(bytes, size) != record.check) {
    throw FileIOException("reading back", name_,
                          "the temporary file was changed by another program");
  }
}

}  // namespace pst_writer
