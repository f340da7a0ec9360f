// Every independent reader run over one file: pst_check, pffinfo, lspst,
// pffexport, readpst and pst-extractor, each as a black box. A reader that
// crashes, reports an error or is missing fails the test.
#pragma once

#include <filesystem>
#include <string>

#include "recovered.h"

namespace reader_test {

struct Readings {
  Recovered pff;      // pffexport's export tree
  Recovered readpst;  // readpst's output
  Recovered js;       // pst-extractor's dump
  std::string lspst;  // lspst's listing
};

// Reads pst with every reader, working in work (which must exist); records a
// test failure for every reader that fails. readpst writes one file per item
// (separate) or, much faster for large files, one mbox file per folder.
// pffexport writes each attachment as a file named after it: with
// namesBeyondTheFileSystem its complaints about names longer than a file
// name can be are no failure (the attachment is then missing from its tree).
void readWithEveryReader(const std::filesystem::path& pst, const std::filesystem::path& work,
                         Readings& out, bool separate = true,
                         bool namesBeyondTheFileSystem = false);

// The items in lspst's listing: its "Email" and "Appointment" lines.
size_t lspstItems(const std::string& listing);

// A fresh folder for one test's files: in memory when the machine has a
// memory file system (the readers write tens of thousands of small files),
// removed at the end unless the test failed.
class ReaderFolder {
 public:
  ReaderFolder();
  ~ReaderFolder();
  ReaderFolder(const ReaderFolder&) = delete;
  ReaderFolder& operator=(const ReaderFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace reader_test
