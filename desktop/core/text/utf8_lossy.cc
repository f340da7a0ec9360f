#include "core/text/utf8_lossy.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qm::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Length of the well-formed sequence that starts at `i`, or the length of the
// maximal subpart to replace (at least 1) with `ok` set to false.
std::size_t sequence_at(std::string_view s, std::size_t i, bool& ok) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  ok = true;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ok = false;
    return 1;
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + len >= s.size()) {
      ok = false;
      return len;
    }
    const auto b = static_cast<std::uint8_t>(s[i + len]);
    const std::uint8_t min = k == 0 ? lo : 0x80;
    const std::uint8_t max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) {
      ok = false;
      return len;
    }
    ++len;
  }
  return len;
}

// The length of the well-formed start of `bytes`.
std::size_t well_formed_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII eight bytes at a time.
    if (i + 8 <= bytes.size()) {
      std::uint64_t w = 0;
      std::memcpy(&w, bytes.data() + i, 8);
      if ((w & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    bool ok = false;
    const std::size_t n = sequence_at(bytes, i, ok);
    if (!ok) break;
    i += n;
  }
  return i;
}

}  // namespace

bool is_utf8(std::string_view bytes) { return well_formed_prefix(bytes) == bytes.size(); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Well-formed runs are copied whole; only ill-formed parts are replaced.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t run = well_formed_prefix(bytes.substr(i));
    out.append(bytes.substr(i, run));
    i += run;
    if (i == bytes.size()) break;
    bool ok = false;
    i += sequence_at(bytes, i, ok);
    out.append(kReplacement);
  }
  return out;
}

}  // namespace qm::text
