#include "messaging/row_encoding.h"

#include "records.h"

namespace pst_writer {

namespace {
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
}  // namespace

int64_t toFileTime(int64_t ticks) {
  const int64_t seconds = ticks / kTicksPerSecond;  // truncates toward zero
  return (seconds + kSecondsFrom1601To1970) * kTicksPerSecond;
}

Bytes encodeBool(uint8_t value) { return Bytes{value, 0}; }

Bytes encodeInt32(uint32_t value) {
  Bytes out;
  out.reserve(4);
  appendU32(out, value);
  return out;
}

Bytes encodeInt64(uint64_t value) {
  Bytes out;
  out.reserve(8);
  appendU64(out, value);
  return out;
}

Bytes encodeUtf16(std::string_view text) {
  Bytes out;
  appendUtf16(out, text);
  return out;
}

void appendUtf16(Bytes& out, std::string_view text) {
  // Every input byte gives at most two output bytes (a four-byte sequence a
  // surrogate pair), and the terminator two more: the room is made at once
  // and the units written into it.
  const size_t start = out.size();
  const size_t n = text.size();
  out.resize(start + 2 * n + 2);
  uint8_t* to = out.data() + start;
  auto put = [&](uint32_t unit) {
    to[0] = static_cast<uint8_t>(unit & 0xFF);
    to[1] = static_cast<uint8_t>((unit >> 8) & 0xFF);
    to += 2;
  };
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(text[k])); };
  while (i < n) {
    const uint32_t b = at(i);
    if (b < 0x80) {
      put(b);
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      if (i + 1 >= n) {
        i += 1;
        continue;
      }
      put(((b & 0x1F) << 6) | (at(i + 1) & 0x3F));
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      if (i + 2 >= n) {
        i += 1;
        continue;
      }
      put(((b & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F));
      i += 3;
    } else if ((b & 0xF8) == 0xF0) {
      if (i + 3 >= n) {
        i += 1;
        continue;
      }
      const uint32_t c = ((b & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) |
                         ((at(i + 2) & 0x3F) << 6) | (at(i + 3) & 0x3F);
      if (c >= 0x10000) {
        const uint32_t d = c - 0x10000;
        put(0xD800 + ((d >> 10) & 0x3FF));
        put(0xDC00 + (d & 0x3FF));
      }
      i += 4;
    } else {
      i += 1;
    }
  }
  put(0);
  out.resize(static_cast<size_t>(to - out.data()));
}

void appendU16(Bytes& buffer, uint16_t value) {
  buffer.push_back(static_cast<uint8_t>(value & 0xFF));
  buffer.push_back(static_cast<uint8_t>(value >> 8));
}

void appendU32(Bytes& buffer, uint32_t value) {
  const size_t at = buffer.size();
  buffer.resize(at + 4);
  for (size_t k = 0; k < 4; ++k) {
    buffer[at + k] = static_cast<uint8_t>((value >> (8 * k)) & 0xFF);
  }
}

void appendU64(Bytes& buffer, uint64_t value) {
  const size_t at = buffer.size();
  buffer.resize(at + 8);
  for (size_t k = 0; k < 8; ++k) {
    buffer[at + k] = static_cast<uint8_t>((value >> (8 * k)) & 0xFF);
  }
}

}  // namespace pst_writer
