// The library's own exception kinds. Every failure inside the library is an
// exception; the exported functions turn each into their failure result.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pst_writer {

// what() is "PSTWriter Error: " followed by the message.
class PSTWriterException : public std::runtime_error {
 public:
  explicit PSTWriterException(const std::string& message);
};

// "PSTWriter Error: File I/O failed during <operation> on '<path>': <reason>".
class FileIOException : public PSTWriterException {
 public:
  FileIOException(const std::string& operation, const std::string& path, const std::string& reason);
};

// The first bytes of UTF-8 text, at most most of them, cut before a
// character that would not fit whole.
std::string_view utf8Prefix(std::string_view text, std::size_t most) noexcept;

// A name for a failure text, in quotes: its first 256 bytes, and "..."
// after the quotes when it is longer, so that a long name cannot crowd out
// the rest of the text.
std::string quotedName(std::string_view name);

// "PSTWriter Error: Serialization failed for <what>: <reason>".
class SerializationException : public PSTWriterException {
 public:
  SerializationException(const std::string& what, const std::string& reason);
};

}  // namespace pst_writer
