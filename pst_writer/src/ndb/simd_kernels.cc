#include "ndb/simd_kernels.h"

#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PST_WRITER_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace pst_writer::ndb::simd {
namespace {

std::atomic<KernelSet> widestAllowed{KernelSet::all};

[[maybe_unused]] bool allowed(KernelSet needed) {
  return static_cast<int>(widestAllowed.load(std::memory_order_relaxed)) >=
         static_cast<int>(needed);
}

}  // namespace

void restrictKernels(KernelSet widest) { widestAllowed.store(widest, std::memory_order_relaxed); }

#if defined(PST_WRITER_X86_KERNELS)

namespace {

// The folding constants of the reflected polynomial 0xEDB88320: x^(d + 32)
// and x^(d - 32) mod P, bit-reflected and shifted left by one, for a fold over
// d = 2048 bits (sixteen lanes at once), d = 512 bits (four lanes) and
// d = 128 bits (one lane).
constexpr long long kFold2048Low = 0x011542778A;
constexpr long long kFold2048High = 0x01322D1430;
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

// Folds the whole 16-byte lanes of the first count bytes into x (what is
// left after them, fewer than 16 bytes, is the caller's).
__attribute__((target("pclmul,sse2"))) inline __m128i foldLanes(__m128i x,
                                                                const std::uint8_t* bytes,
                                                                std::size_t count) {
  const __m128i by1 = _mm_set_epi64x(kFold128High, kFold128Low);
  for (; count >= 16; bytes += 16, count -= 16) x = fold(x, by1, load(bytes));
  return x;
}

#define PST_WRITER_WIDE_TARGET __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,sse2")))

PST_WRITER_WIDE_TARGET inline __m512i fold(__m512i lanes, __m512i constants, __m512i next) {
  const __m512i low = _mm512_clmulepi64_epi128(lanes, constants, 0x00);
  const __m512i high = _mm512_clmulepi64_epi128(lanes, constants, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // three-way xor
}

PST_WRITER_WIDE_TARGET inline __m512i load512(const std::uint8_t* bytes) {
  return _mm512_loadu_si512(bytes);
}

// Folds the whole 64-byte lanes of the first count bytes (at least 256) into
// one 128-bit lane, four lanes in flight, and advances bytes and count past
// them (fewer than 64 bytes are left).
PST_WRITER_WIDE_TARGET __m128i foldWide(const std::uint8_t*& bytes, std::size_t& count,
                                        std::uint32_t seed) {
  const __m512i by16 = _mm512_set_epi64(kFold2048High, kFold2048Low, kFold2048High, kFold2048Low,
                                        kFold2048High, kFold2048Low, kFold2048High, kFold2048Low);
  const __m512i by4 = _mm512_set_epi64(kFold512High, kFold512Low, kFold512High, kFold512Low,
                                       kFold512High, kFold512Low, kFold512High, kFold512Low);
  __m512i z1 = _mm512_xor_si512(load512(bytes),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(seed))));
  __m512i z2 = load512(bytes + 64);
  __m512i z3 = load512(bytes + 128);
  __m512i z4 = load512(bytes + 192);
  bytes += 256;
  count -= 256;
  while (count >= 256) {
    z1 = fold(z1, by16, load512(bytes));
    z2 = fold(z2, by16, load512(bytes + 64));
    z3 = fold(z3, by16, load512(bytes + 128));
    z4 = fold(z4, by16, load512(bytes + 192));
    bytes += 256;
    count -= 256;
  }
  z1 = fold(z1, by4, z2);
  z1 = fold(z1, by4, z3);
  z1 = fold(z1, by4, z4);
  while (count >= 64) {
    z1 = fold(z1, by4, load512(bytes));
    bytes += 64;
    count -= 64;
  }
  alignas(64) std::uint8_t lanes[64];
  _mm512_store_si512(lanes, z1);
  const __m128i by1 = _mm_set_epi64x(kFold128High, kFold128Low);
  __m128i x = fold(load(lanes), by1, load(lanes + 16));
  x = fold(x, by1, load(lanes + 32));
  return fold(x, by1, load(lanes + 48));
}

}  // namespace

bool haveCrcFolding() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse2") != 0;
  }();
  return available && allowed(KernelSet::withoutAvx512);
}

__attribute__((target("pclmul,sse2"))) void foldCrc32(const std::uint8_t* bytes, std::size_t count,
                                                      std::uint32_t seed,
                                                      std::uint8_t remainder[16]) {
  const __m128i by1 = _mm_set_epi64x(kFold128High, kFold128Low);
  const __m128i by4 = _mm_set_epi64x(kFold512High, kFold512Low);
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
  _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), foldLanes(x1, bytes, count));
}

bool haveWideCrcFolding() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
           __builtin_cpu_supports("vpclmulqdq") != 0 && __builtin_cpu_supports("pclmul") != 0;
  }();
  return available && allowed(KernelSet::all);
}

PST_WRITER_WIDE_TARGET void foldCrc32Wide(const std::uint8_t* bytes, std::size_t count,
                                          std::uint32_t seed, std::uint8_t remainder[16]) {
  const __m128i x = foldWide(bytes, count, seed);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), foldLanes(x, bytes, count));
}

bool haveBytePermute() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
           __builtin_cpu_supports("avx512vbmi") != 0;
  }();
  return available && allowed(KernelSet::all);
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

namespace {
bool haveAvx2() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available && allowed(KernelSet::withoutAvx512);
}
}  // namespace

bool haveNarrowBytePermute() { return haveAvx2(); }

namespace {

#define PST_WRITER_AVX2_TARGET __attribute__((target("avx2")))

// The eight 16-entry rows of one 128-entry half of the table, each stored as
// the xor of itself and the row before it, in both 128-bit lanes.
PST_WRITER_AVX2_TARGET void loadRowSteps(const std::uint8_t* half, __m256i steps[8]) {
  __m128i previous = _mm_setzero_si128();
  for (int row = 0; row < 8; ++row) {
    const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(half + 16 * row));
    steps[row] = _mm256_broadcastsi128_si256(_mm_xor_si128(current, previous));
    previous = current;
  }
}

// Looks up indices 0-127 in one half. The shuffle takes an index's low four
// bits and gives 0 where its top bit is set: for an index in row r, index -
// 16 * k has the top bit clear for k <= r only, so the xor of the steps 0..r
// looked up at the low bits is row r's entry. Indices 128-255 give garbage,
// which the caller discards.
PST_WRITER_AVX2_TARGET inline __m256i lookupHalf(const __m256i steps[8], __m256i index) {
  const __m256i sixteen = _mm256_set1_epi8(16);
  __m256i out = _mm256_shuffle_epi8(steps[0], index);
  for (int row = 1; row < 8; ++row) {
    index = _mm256_sub_epi8(index, sixteen);
    out = _mm256_xor_si256(out, _mm256_shuffle_epi8(steps[row], index));
  }
  return out;
}

}  // namespace

PST_WRITER_AVX2_TARGET void permuteBytesNarrow(const std::uint8_t* table, const std::uint8_t* src,
                                               std::uint8_t* dst, std::size_t count) {
  __m256i low[8];
  __m256i high[8];
  loadRowSteps(table, low);
  loadRowSteps(table + 128, high);
  const __m256i topBit = _mm256_set1_epi8(static_cast<char>(0x80));
  for (std::size_t at = 0; at + 32 <= count; at += 32) {
    const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at));
    const __m256i fromLow = lookupHalf(low, index);
    const __m256i fromHigh = lookupHalf(high, _mm256_xor_si256(index, topBit));
    // The index's top bit picks the half.
    const __m256i out = _mm256_blendv_epi8(fromLow, fromHigh, index);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), out);
  }
}

bool haveAsciiWidening() { return haveAvx2(); }

PST_WRITER_AVX2_TARGET std::size_t widenAscii(const char* text, std::size_t count,
                                              std::uint8_t* out) {
  std::size_t at = 0;
  for (; at + 32 <= count; at += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at));
    if (_mm256_movemask_epi8(bytes) != 0) break;
    const __m256i low = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes));
    const __m256i high = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * at), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * at + 32), high);
  }
  return at;
}

#else

bool haveCrcFolding() { return false; }
void foldCrc32(const std::uint8_t*, std::size_t, std::uint32_t, std::uint8_t*) {}
bool haveWideCrcFolding() { return false; }
void foldCrc32Wide(const std::uint8_t*, std::size_t, std::uint32_t, std::uint8_t*) {}
bool haveBytePermute() { return false; }
void permuteBytes(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) {}
bool haveNarrowBytePermute() { return false; }
void permuteBytesNarrow(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) {}
bool haveAsciiWidening() { return false; }
std::size_t widenAscii(const char*, std::size_t, std::uint8_t*) { return 0; }

#endif

}  // namespace pst_writer::ndb::simd
