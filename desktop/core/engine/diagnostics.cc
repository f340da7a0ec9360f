#include "core/engine/diagnostics.h"

#include <cstdio>
#include <string>

namespace qm::engine {

void queue_diagnostic(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void flush_diagnostics() { std::fflush(stdout); }

void print_diagnostic(std::string_view prefix, std::string_view text) {
  queue_diagnostic(prefix, text);
  flush_diagnostics();
}

}  // namespace qm::engine
