// A temporary folder for a test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace qm::testing {

class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-files-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = tmpl;
    // Traversable by every user, so that a test may walk it unprivileged.
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
  }
  ~TempTree() {
    std::error_code ec;
    // Restore access to everything a test has locked before removing it.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms(0755), ec);
      }
    }
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string text() const { return root_.string(); }

  std::filesystem::path folder(const std::string& rel) const {
    std::filesystem::create_directories(root_ / rel);
    std::filesystem::permissions(root_ / rel, std::filesystem::perms(0755));
    return root_ / rel;
  }
  std::filesystem::path file(const std::string& rel, const std::string& content = "x") const {
    std::filesystem::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << content;
    return root_ / rel;
  }
  void link(const std::string& rel, const std::filesystem::path& target) const {
    std::filesystem::create_directories((root_ / rel).parent_path());
    std::filesystem::create_symlink(target, root_ / rel);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace qm::testing
