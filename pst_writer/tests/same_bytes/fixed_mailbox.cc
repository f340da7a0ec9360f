// Writes one fixed mailbox (the readers' small corpus: Unicode names, bodies
// and attachments across block edges, several MB of data, every event field)
// through the shared library's C interface, and lists the subjects of its
// items on standard output, one per line. Built for Linux and for Windows:
// the two builds must write the same bytes for the same calls.
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "corpus.h"

namespace {

int writeMailbox(const std::string& path) {
  const reader_test::Corpus corpus = reader_test::smallCorpus();
  if (!reader_test::writeCorpus(corpus, path)) {
    std::fprintf(stderr, "fixed_mailbox: writing %s failed\n", path.c_str());
    return 1;
  }
  for (const auto& message : corpus.messages) std::printf("%s\n", message.subject.c_str());
  for (const auto& event : corpus.events) std::printf("%s\n", event.subject.c_str());
  return 0;
}

}  // namespace

#if defined(_WIN32)
// The library takes UTF-8 paths; Windows hands a narrow main() the arguments
// in the ANSI code page, so take them wide and convert.
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fixed_mailbox OUTPUT.pst\n");
    return 2;
  }
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return 2;
  std::string path(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, path.data(), size, nullptr, nullptr);
  path.resize(static_cast<std::size_t>(size - 1));
  return writeMailbox(path);
}
#else
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fixed_mailbox OUTPUT.pst\n");
    return 2;
  }
  return writeMailbox(argv[1]);
}
#endif
