// The checksum of every CRC field of the file: the reflected CRC-32 of
// polynomial 0xEDB88320 run from the seed with no inversion before or after
// (so, unlike the common zlib CRC, zero bytes with seed 0 give 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pst_writer::ndb {

// Uses carry-less multiplication where the processor has it (runs of 64
// bytes and more), the table form otherwise; both give the same value.
std::uint32_t computeCrc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t seed);
// Whole buffer, seed 0.
std::uint32_t computeCrc32(const std::vector<std::uint8_t>& bytes);

// The table form alone (sixteen bytes per step), whatever the processor.
std::uint32_t computeCrc32Portable(const std::uint8_t* bytes, std::size_t count,
                                   std::uint32_t seed);

}  // namespace pst_writer::ndb
