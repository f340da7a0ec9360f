// Diagnostic lines of the bridge on the program's standard output.
#pragma once

#include <string_view>

namespace qm::engine {

// Prints `prefix`, `text` and a line feed as one write and flushes it.
void print_diagnostic(std::string_view prefix, std::string_view text);

// Prints as `print_diagnostic` does but leaves the line in the stream's
// buffer; the caller flushes once after a run of lines.
void queue_diagnostic(std::string_view prefix, std::string_view text);
void flush_diagnostics();

}  // namespace qm::engine
