#include "spill_file.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

#include "errors.h"

namespace pst_writer {

namespace {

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

}  // namespace

SpillFile::~SpillFile() {
  if (path_.empty()) return;
  file_.close();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

bool SpillFile::openFile() noexcept {
  if (file_.is_open()) return true;
  if (failed_) return false;
  try {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) {
      failed_ = true;
      return false;
    }
    // Every name is made before the file exists, so that a file once made is
    // always known to the destructor, which removes it.
    std::filesystem::path path = folder / uniqueName();
    const std::u8string name = path.u8string();
    std::string text(name.begin(), name.end());
    path_ = std::move(path);
    name_ = std::move(text);
    file_.rdbuf()->pubsetbuf(nullptr, 0);
    file_.open(path_, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file_.is_open()) {
      failed_ = true;
      return false;
    }
    return true;
  } catch (...) {
    failed_ = true;
    return false;
  }
}

std::optional<std::uint64_t> SpillFile::store(const void* bytes, std::size_t size) noexcept {
  if (!openFile()) return std::nullopt;
  try {
    file_.seekp(static_cast<std::streamoff>(end_), std::ios::beg);
    file_.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    file_.flush();
    if (file_.fail()) {
      file_.clear();
      failed_ = true;
      return std::nullopt;
    }
  } catch (...) {
    failed_ = true;
    return std::nullopt;
  }
  const std::uint64_t offset = end_;
  end_ += size;
  return offset;
}

void SpillFile::load(std::uint64_t offset, void* bytes, std::size_t size) const {
  if (!file_.is_open() || offset + size > end_) {
    throw PSTWriterException("the temporary file holds no record at " + std::to_string(offset));
  }
  file_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
  file_.read(static_cast<char*>(bytes), static_cast<std::streamsize>(size));
  if (file_.gcount() != static_cast<std::streamsize>(size) || file_.fail()) {
    file_.clear();
    throw FileIOException("reading back", name_, "read failed");
  }
}

}  // namespace pst_writer
