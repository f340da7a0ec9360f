// A chain of nested folders deeper, and with paths longer, than the system
// takes in one call: made and removed one level at a time, each relative to
// the one above it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::testing {

class DeepTree {
 public:
  // What to put beside the chain's folder at one level: files, folders
  // holding one file each (name "folder/file"), and symbolic links.
  struct Level {
    std::vector<std::string> files;
    std::vector<std::string> folder_files;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
  };

  // `levels` folders named `name`, one inside the other, below a fresh
  // temporary folder; `extras` by level (1 is the first folder of the chain).
  DeepTree(int levels, const std::string& name, const std::map<int, Level>& extras) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-deep-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    int at = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string text = root_;
    for (int level = 1; level <= levels; ++level) {
      if (mkdirat(at, name.c_str(), 0755) != 0) throw std::runtime_error("mkdirat failed");
      const int next = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(at);
      if (next < 0) throw std::runtime_error("openat failed");
      at = next;
      text += "/" + name;
      const auto extra = extras.find(level);
      if (extra == extras.end()) continue;
      for (const std::string& file : extra->second.files) make_file(at, file);
      for (const std::string& rel : extra->second.folder_files) {
        const std::string folder = rel.substr(0, rel.find('/'));
        if (mkdirat(at, folder.c_str(), 0755) != 0) throw std::runtime_error("mkdirat failed");
        make_file(at, rel);
      }
      for (const auto& [link, target] : extra->second.links) {
        if (symlinkat(target.c_str(), at, link.c_str()) != 0) {
          throw std::runtime_error("symlinkat failed");
        }
      }
      texts_[level] = text;
    }
    close(at);
  }
  ~DeepTree() {
    // rm walks relative to each folder, whatever the depth.
    const std::string command = "rm -rf '" + root_ + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

  const std::string& root() const { return root_; }
  // The path text of the chain's folder at `level`, for the levels that
  // were given extras.
  const std::string& at(int level) const { return texts_.at(level); }

 private:
  static void make_file(int at, const std::string& rel) {
    const int fd = openat(at, rel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot make " + rel);
    close(fd);
  }

  std::string root_;
  std::map<int, std::string> texts_;
};

}  // namespace qm::testing
