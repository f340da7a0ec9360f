// Value encoders of the folder row blocks and of the appointment properties.
// makeTag lives in ltp/property_type.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "ltp/bytes.h"

namespace pst_writer {

// Ticks (100 ns since 1970) as a FILETIME (100 ns since 1601), whole seconds.
int64_t toFileTime(int64_t ticks);

Bytes encodeBool(uint8_t value);
Bytes encodeInt32(uint32_t value);
Bytes encodeInt64(uint64_t value);
// UTF-16LE with a two-byte terminator; malformed lead bytes are skipped.
Bytes encodeUtf16(std::string_view text);
// Appends encodeUtf16(text) to out, without a buffer of its own.
void appendUtf16(Bytes& out, std::string_view text);

void appendU16(Bytes& buffer, uint16_t value);
void appendU32(Bytes& buffer, uint32_t value);
void appendU64(Bytes& buffer, uint64_t value);

}  // namespace pst_writer
