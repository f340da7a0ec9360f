#include "platform/shell/suggested_name.h"

namespace qm::shell {

std::string suggested_file_name(std::string_view suggestion) {
  suggestion = suggestion.substr(0, suggestion.find('\0'));
  const auto slash = suggestion.rfind('/');
  if (slash != std::string_view::npos) suggestion.remove_prefix(slash + 1);
  if (suggestion == "." || suggestion == "..") return {};
  return std::string(suggestion);
}

}  // namespace qm::shell
