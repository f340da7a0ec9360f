#include "errors.h"

namespace pst_writer {

PSTWriterException::PSTWriterException(const std::string& message)
    : std::runtime_error("PSTWriter Error: " + message) {}

FileIOException::FileIOException(const std::string& operation, const std::string& path,
                                 const std::string& reason)
    : PSTWriterException("File I/O failed during " + operation + " on '" + path + "': " + reason) {}

std::string_view utf8Prefix(std::string_view text, std::size_t most) noexcept {
  if (text.size() <= most) return text;
  std::size_t size = most;
  // Back to the first byte of a UTF-8 sequence: no character is cut.
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

std::string quotedName(std::string_view name) {
  constexpr std::size_t kShownBytes = 256;
  const std::string_view shown = utf8Prefix(name, kShownBytes);
  std::string quoted = "\"" + std::string(shown) + "\"";
  if (shown.size() < name.size()) quoted += "...";
  return quoted;
}

SerializationException::SerializationException(const std::string& what, const std::string& reason)
    : PSTWriterException("Serialization failed for " + what + ": " + reason) {}

}  // namespace pst_writer
