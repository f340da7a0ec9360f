// The stored form of a subject (PidTagSubject).
#pragma once

#include <string_view>

#include "ltp/bytes.h"

namespace pst_writer {

/// The subject as Outlook stores it: the prefix header U+0001, then one character for the length
/// of the prefix ("RE: " and the like) plus one, then the text, all UTF-16LE. The library marks
/// no prefix (length 0, so U+0001 U+0001), which matches PidTagNormalizedSubject holding the
/// whole text. Readers strip exactly this header, so a text that itself begins with U+0001 comes
/// back as given. Empty for an empty text.
Bytes encodeSubject(std::string_view utf8);

}  // namespace pst_writer
