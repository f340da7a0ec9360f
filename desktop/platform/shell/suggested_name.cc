#include "platform/shell/suggested_name.h"

#include <cstddef>

namespace qm::shell {
namespace {

// The length of the UTF-8 bidirectional control that `text` starts with, or 0.
std::size_t bidi_control_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.size() >= 2 && byte(0) == 0xD8 && byte(1) == 0x9C) return 2;  // U+061C
  if (text.size() < 3 || byte(0) != 0xE2) return 0;
  const unsigned char second = byte(1);
  const unsigned char third = byte(2);
  if (second == 0x80 && (third == 0x8E || third == 0x8F)) return 3;  // U+200E, U+200F
  if (second == 0x80 && third >= 0xAA && third <= 0xAE) return 3;    // U+202A to U+202E
  if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;    // U+2066 to U+2069
  return 0;
}

}  // namespace

std::string suggested_file_name(std::string_view suggestion) {
  suggestion = suggestion.substr(0, suggestion.find('\0'));
  const auto slash = suggestion.rfind('/');
  if (slash != std::string_view::npos) suggestion.remove_prefix(slash + 1);
  std::string name;
  name.reserve(suggestion.size());
  while (!suggestion.empty()) {
    if (const auto skip = bidi_control_length(suggestion); skip > 0) {
      suggestion.remove_prefix(skip);
      continue;
    }
    name.push_back(suggestion.front());
    suggestion.remove_prefix(1);
  }
  if (name == "." || name == "..") return {};
  return name;
}

}  // namespace qm::shell
