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
/// The same conversion appended to `out`.
void appendUtf8AsUtf16(Bytes& out, std::string_view utf8);
/// The room the conversion may need: every input byte gives at most two output bytes (a
/// four-byte sequence gives a surrogate pair, each ill-formed byte at most one U+FFFD).
constexpr std::size_t utf16Room(std::string_view utf8) { return utf8.size() * 2; }
/// The same conversion into `out`, which has room for utf16Room(utf8) bytes; returns the number
/// of bytes written.
std::size_t writeUtf8AsUtf16(std::uint8_t* out, std::string_view utf8);

}  // namespace pst_writer
