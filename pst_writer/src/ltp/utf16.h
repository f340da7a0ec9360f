#pragma once
// UTF-8 to UTF-16LE conversion for string properties.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ltp/bytes.h"

namespace pst_writer {

/// The text as UTF-16LE code units, low byte first, no terminator. Characters outside the basic
/// plane become surrogate pairs. Invalid input (a stray or bad byte, an overlong form, an encoded
/// surrogate, a value beyond U+10FFFF, a truncated sequence) becomes U+FFFD, one for each maximal
/// ill-formed subpart. A NUL byte is converted like any other character. Never fails.
Bytes utf8ToUtf16(std::string_view utf8);

/// The number of bytes utf8ToUtf16(utf8) gives, without making them.
std::size_t utf16Size(std::string_view utf8);

/// utf8ToUtf16 a piece at a time, straight into the caller's buffers: the pieces of successive
/// writes, back to back, are exactly utf8ToUtf16 of the text, whatever the capacities. The text
/// must stay alive and unchanged while the encoder is in use.
class Utf16Encoder {
 public:
  explicit Utf16Encoder(std::string_view utf8);
  /// Writes the next bytes of the UTF-16 form, at most `capacity` (rounded down to even), and
  /// returns how many; fewer than the capacity only once the text is done. A surrogate pair may
  /// be split between two writes.
  std::size_t write(std::uint8_t* out, std::size_t capacity);
  /// True when every byte has been written.
  bool done() const;

 private:
  std::string_view text_;
  std::size_t next_ = 0;          // the first input byte not yet converted
  std::uint32_t pendingLow_ = 0;  // the low surrogate still to write, or 0
};

}  // namespace pst_writer
