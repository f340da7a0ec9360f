#include "ndb/simd_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PST_WRITER_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace pst_writer::ndb::simd {

#if defined(PST_WRITER_X86_KERNELS)

namespace {

// The folding constants of the reflected polynomial 0xEDB88320: x^(d +- 32)
// mod P, bit-reflected and shifted left by one, for a fold over d = 512 bits
// (four lanes at once) and over d = 128 bits (one lane).
constexpr long long kFold512Low = 0x0154442BD4;
constexpr long long kFold512High = 0x01C6E41596;
constexpr long long kFold128Low = 0x01751997D0;
constexpr long long kFold128High = 0x00CCAA009E;

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i lane, __m128i constants,
                                                           __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const std::uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

}  // namespace

bool haveCrcFolding() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse2") != 0;
  }();
  return available;
}

__attribute__((target("pclmul,sse2"))) void foldCrc32(const std::uint8_t* bytes, std::size_t count,
                                                      std::uint32_t seed,
                                                      std::uint8_t remainder[16]) {
  const __m128i by4 = _mm_set_epi64x(kFold512High, kFold512Low);
  const __m128i by1 = _mm_set_epi64x(kFold128High, kFold128Low);
  __m128i x1 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(seed)));
  __m128i x2 = load(bytes + 16);
  __m128i x3 = load(bytes + 32);
  __m128i x4 = load(bytes + 48);
  bytes += 64;
  count -= 64;
  while (count >= 64) {
    x1 = fold(x1, by4, load(bytes));
    x2 = fold(x2, by4, load(bytes + 16));
    x3 = fold(x3, by4, load(bytes + 32));
    x4 = fold(x4, by4, load(bytes + 48));
    bytes += 64;
    count -= 64;
  }
  x1 = fold(x1, by1, x2);
  x1 = fold(x1, by1, x3);
  x1 = fold(x1, by1, x4);
  while (count >= 16) {
    x1 = fold(x1, by1, load(bytes));
    bytes += 16;
    count -= 16;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), x1);
}

bool haveBytePermute() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
           __builtin_cpu_supports("avx512vbmi") != 0;
  }();
  return available;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void permuteBytes(const std::uint8_t* table,
                                                                         const std::uint8_t* src,
                                                                         std::uint8_t* dst,
                                                                         std::size_t count) {
  // Two 128-entry lookups (the index's bit 6 picks the half of each) and the
  // index's top bit choosing between them.
  const __m512i t0 = _mm512_loadu_si512(table);
  const __m512i t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128);
  const __m512i t3 = _mm512_loadu_si512(table + 192);
  for (std::size_t at = 0; at + 64 <= count; at += 64) {
    const __m512i index = _mm512_loadu_si512(src + at);
    const __m512i low = _mm512_permutex2var_epi8(t0, index, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, index, t3);
    const __m512i out = _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
    _mm512_storeu_si512(dst + at, out);
  }
}

#else

bool haveCrcFolding() { return false; }
void foldCrc32(const std::uint8_t*, std::size_t, std::uint32_t, std::uint8_t*) {}
bool haveBytePermute() { return false; }
void permuteBytes(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) {}

#endif

}  // namespace pst_writer::ndb::simd
