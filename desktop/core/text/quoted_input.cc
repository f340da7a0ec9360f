#include "core/text/quoted_input.h"

namespace qm::text {

std::string_view input_head(std::string_view input) {
  if (input.size() <= kQuotedInputBytes) return input;
  std::size_t end = kQuotedInputBytes;
  // Back to the start of a character: never more than three bytes.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(input[end]) & 0xC0) == 0x80;
       ++i) {
    --end;
  }
  return input.substr(0, end);
}

std::string input_cut_note(std::string_view input) {
  if (input.size() <= kQuotedInputBytes) return {};
  return "... (" + std::to_string(input.size()) + " bytes)";
}

std::string quoted_input(std::string_view input) {
  std::string out = "`";
  out.append(input_head(input));
  out.append("`");
  out.append(input_cut_note(input));
  return out;
}

std::string shown_input(std::string_view input) {
  std::string out(input_head(input));
  out.append(input_cut_note(input));
  return out;
}

}  // namespace qm::text
