// Processor-specific forms of the byte loops that the writer runs over most
// of its bytes: the CRC and the permutative encoding of every data block, and
// the widening of ASCII text to UTF-16. Each is used only when the processor
// has the instructions (checked once, at run time); the portable forms in
// crc32.cc, block.cc and ltp/utf16.cc give the same results everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pst_writer::ndb::simd {

// Which of the kernels below may run, at most: every one the processor has
// (the default), none needing AVX-512, or none at all.
enum class KernelSet { portable, withoutAvx512, all };

// Keeps the have... checks below within widest from now on, so that a
// benchmark on one processor can measure the paths of a lesser one.
void restrictKernels(KernelSet widest);

// True when the carry-less-multiply CRC folding below can run here.
bool haveCrcFolding();

// Folds the first count bytes (count a multiple of 16, at least 64) into a
// 16-byte remainder such that the CRC (crc32.h) of those bytes from seed
// equals the CRC from seed 0 of the remainder. Only when haveCrcFolding().
void foldCrc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t seed,
               std::uint8_t remainder[16]);

// True when the wider folding below (four 128-bit lanes per instruction) can
// run here.
bool haveWideCrcFolding();

// As foldCrc32, for count a multiple of 16 and at least 256. Only when
// haveWideCrcFolding().
void foldCrc32Wide(const std::uint8_t* bytes, std::size_t count, std::uint32_t seed,
                   std::uint8_t remainder[16]);

// True when the table permutation below (AVX-512 VBMI) can run here.
bool haveBytePermute();

// dst[i] = table[src[i]] for the first count bytes (count a multiple of 64);
// table has 256 entries. src and dst may be the same but must not otherwise
// overlap. Only when haveBytePermute().
void permuteBytes(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst,
                  std::size_t count);

// True when the narrower table permutation below (AVX2) can run here.
bool haveNarrowBytePermute();

// As permuteBytes, for count a multiple of 32. Only when
// haveNarrowBytePermute().
void permuteBytesNarrow(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst,
                        std::size_t count);

// True when the ASCII widening below (AVX2) can run here.
bool haveAsciiWidening();

// Widens text to UTF-16LE (each byte a unit, low byte first) 32 bytes at a
// time while every byte of a group of 32 is ASCII: writes 2 bytes to out per
// byte taken and returns the number taken (a multiple of 32, at most count;
// the first group holding a byte of 0x80 or above is left). Only when
// haveAsciiWidening().
std::size_t widenAscii(const char* text, std::size_t count, std::uint8_t* out);

}  // namespace pst_writer::ndb::simd
