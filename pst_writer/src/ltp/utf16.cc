#include "ltp/utf16.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ndb/simd_kernels.h"

namespace pst_writer {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint8_t* putUnit(std::uint8_t* out, std::uint32_t unit) {
  out[0] = static_cast<std::uint8_t>(unit);
  out[1] = static_cast<std::uint8_t>(unit >> 8);
  return out + 2;
}

std::uint8_t* putCodePoint(std::uint8_t* out, std::uint32_t cp) {
  if (cp < 0x10000) return putUnit(out, cp);
  const std::uint32_t v = cp - 0x10000;
  out = putUnit(out, 0xD800 | (v >> 10));
  return putUnit(out, 0xDC00 | (v & 0x3FF));
}

// Widens eight ASCII bytes (as a little-endian word) to their eight UTF-16LE
// units.
std::uint8_t* putAsciiWord(std::uint8_t* out, std::uint64_t word) {
  for (int half = 0; half < 2; ++half) {
    std::uint64_t x = (word >> (32 * half)) & 0xFFFFFFFFULL;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFULL;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFULL;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &x, 8);
    } else {
      for (int k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>(x >> (8 * k));
    }
    out += 8;
  }
  return out;
}

std::uint64_t loadWord(const char* p) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, 8);
  } else {
    for (int k = 0; k < 8; ++k) {
      word |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[k])) << (8 * k);
    }
  }
  return word;
}

// The number of bytes of the sequence that `lead` opens and the range its second byte must lie
// in (which rules out overlong forms, encoded surrogates and values beyond U+10FFFF); 0 for a
// byte that opens no sequence.
struct LeadInfo {
  int length = 0;
  std::uint8_t secondLow = 0x80;
  std::uint8_t secondHigh = 0xBF;
};

LeadInfo classify(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

}  // namespace

Bytes utf8ToUtf16(std::string_view utf8) {
  Bytes out;
  appendUtf8AsUtf16(out, utf8);
  return out;
}

void appendUtf8AsUtf16(Bytes& out, std::string_view utf8) {
  const std::size_t start = out.size();
  out.resize(start + utf16Room(utf8));
  out.resize(start + writeUtf8AsUtf16(out.data() + start, utf8));
}

std::size_t writeUtf8AsUtf16(std::uint8_t* out, std::string_view utf8) {
  const std::size_t n = utf8.size();
  std::uint8_t* at = out;
  const char* const text = utf8.data();
  std::size_t i = 0;
  const bool wide = n >= 32 && ndb::simd::haveAsciiWidening();
  while (i < n) {
    // Runs of ASCII, thirty-two (where the processor can), sixteen or eight bytes at a time.
    if (wide && n - i >= 32 && static_cast<std::uint8_t>(text[i]) < 0x80) {
      const std::size_t taken = ndb::simd::widenAscii(text + i, n - i, at);
      i += taken;
      at += 2 * taken;
    }
#if defined(__SSE2__)
    while (i + 16 <= n) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      if (_mm_movemask_epi8(bytes) != 0) break;
      const __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), _mm_unpackhi_epi8(bytes, zero));
      at += 32;
      i += 16;
    }
#endif
    while (i + 8 <= n) {
      const std::uint64_t word = loadWord(text + i);
      if ((word & kHighBits) != 0) break;
      at = putAsciiWord(at, word);
      i += 8;
    }
    // The ASCII bytes of a tail shorter than a word, one at a time.
    while (n - i < 8 && i < n && static_cast<std::uint8_t>(text[i]) < 0x80) {
      at = putUnit(at, static_cast<std::uint8_t>(text[i]));
      ++i;
    }
    if (i >= n) break;
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const LeadInfo info = classify(lead);
    if (info.length == 1) {
      at = putUnit(at, lead);
      ++i;
      continue;
    }
    if (info.length == 0) {
      at = putUnit(at, kReplacement);
      ++i;
      continue;
    }
    // Lead byte bits, then six bits per continuation byte; stop at the first byte that does not
    // continue the sequence, which then starts the next one.
    std::uint32_t cp = lead & (0xFFU >> (info.length + 1));
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < info.length; ++k, ++j) {
      if (j >= n) {
        complete = false;
        break;
      }
      const auto b = static_cast<std::uint8_t>(text[j]);
      const std::uint8_t low = k == 1 ? info.secondLow : 0x80;
      const std::uint8_t high = k == 1 ? info.secondHigh : 0xBF;
      if (b < low || b > high) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    at = putCodePoint(at, complete ? cp : kReplacement);
    i = j;
  }
  return static_cast<std::size_t>(at - out);
}

}  // namespace pst_writer
