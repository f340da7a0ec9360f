#include "platform/shell/file_scope.h"

#include "core/text/quoted_input.h"

#include <algorithm>

namespace qm::shell {

namespace fs = std::filesystem;

fs::path normal_absolute(const fs::path& p) {
  if (!p.is_absolute()) return {};
  fs::path n = p.lexically_normal();
  if (n.has_filename() || n == n.root_path()) return n;
  return n.parent_path();  // drop the trailing separator
}

namespace {

// Whether `p` is `folder` or lies below it, component by component.
bool within(const fs::path& folder, const fs::path& p) {
  auto f = folder.begin();
  auto q = p.begin();
  for (; f != folder.end(); ++f, ++q) {
    if (q == p.end() || *f != *q) return false;
  }
  return true;
}

// The path with symbolic links resolved as far as it exists.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p : normal_absolute(r);
}

}  // namespace

void FileScope::allow_file(const fs::path& p) {
  fs::path n = normal_absolute(p);
  if (n.empty()) return;
  std::lock_guard lk(mu_);
  files_.push_back(n);
  files_.push_back(resolved(n));
}

void FileScope::allow_folder(const fs::path& p) {
  fs::path n = normal_absolute(p);
  if (n.empty()) return;
  std::lock_guard lk(mu_);
  folders_.push_back(n);
  folders_.push_back(resolved(n));
}

bool FileScope::allows(const fs::path& p) const {
  fs::path n = normal_absolute(p);
  if (n.empty()) return false;
  // Both the path as written and with its links resolved must be inside,
  // so that a link under a picked folder cannot lead out of it.
  const fs::path real = resolved(n);
  std::lock_guard lk(mu_);
  auto inside = [&](const fs::path& q) {
    return std::find(files_.begin(), files_.end(), q) != files_.end() ||
           std::any_of(folders_.begin(), folders_.end(),
                       [&](const fs::path& f) { return within(f, q); });
  };
  return inside(n) && inside(real);
}

std::string FileScope::refusal_text(const std::string& path) {
  return "forbidden path: " + text::shown_input(path);
}

}  // namespace qm::shell
