// The file-access scope: the files and folders the user has picked in a
// dialog during this run. Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qm::shell {

class FileScope {
 public:
  // Admits one file, or a folder with everything below it.
  void allow_file(const std::filesystem::path& p);
  void allow_folder(const std::filesystem::path& p);
  bool allows(const std::filesystem::path& p) const;

  // "forbidden path: " followed by the path as given (its start, when long).
  static std::string refusal_text(const std::string& path);

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> folders_;
};

// An absolute, lexically normal form (".." and "." resolved, no trailing
// separator); empty for a relative path.
std::filesystem::path normal_absolute(const std::filesystem::path& p);

}  // namespace qm::shell
