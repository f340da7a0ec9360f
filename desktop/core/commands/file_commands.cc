#include "core/commands/answering.h"
#include "core/commands/blocking_work.h"
#include "core/commands/handlers.h"
#include "core/files/local_files.h"
#include "core/files/scan.h"

#include <memory>

namespace qm::commands {

namespace {
constexpr const char* kNoFolderProbe = "no file-system access is available";
}  // namespace

// The file-system work blocks: the path tests and the opener run on the pool
// for short blocking work, the scans (which may walk for long) on the pool
// for walks, so that no walk holds up the task threads or the short work, and
// however many scans are asked for, only a few walk at once.

runtime::Task<Answer> run_scan_for_pst_files(AppHandle app, ArgumentReader args) {
  auto folder_path = args.string("folderPath");
  if (!folder_path) co_return Answer::failure(folder_path.error());
  std::shared_ptr<platform::FolderProbe> probe = app.folders;
  if (!probe) co_return Answer::failure(kNoFolderProbe);
  auto work = [probe, folder = std::move(folder_path).value()] {
    return files::scan_for_pst_files(*probe, folder);
  };
  auto task = app.runtime->on_walk_pool(std::move(work));
  auto found = co_await std::move(task);
  if (!found) co_return Answer::failure(found.error());
  co_return Answer::success(std::move(found).value());
}

runtime::Task<Answer> run_scan_paths_for_pst_files(AppHandle app, ArgumentReader args) {
  auto paths = args.strings("paths");
  if (!paths) co_return Answer::failure(paths.error());
  std::shared_ptr<platform::FolderProbe> probe = app.folders;
  if (!probe) co_return Answer::failure(kNoFolderProbe);
  auto work = [probe, given = std::move(paths).value()] {
    return files::scan_paths_for_pst_files(*probe, given);
  };
  auto task = app.runtime->on_walk_pool(std::move(work));
  auto found = co_await std::move(task);
  if (!found) co_return Answer::failure(found.error());
  co_return Answer::success(std::move(found).value());
}

runtime::Task<Answer> run_check_file_exists(AppHandle app, ArgumentReader args) {
  auto path = args.string("path");
  if (!path) co_return Answer::failure(path.error());
  auto work = [p = std::move(path).value()] { return files::check_file_exists(p); };
  auto task = on_blocking_pool(*app.runtime, std::move(work));
  const Result<bool> exists = co_await std::move(task);
  if (!exists) co_return Answer::failure(exists.error());
  co_return Answer::success(exists.value());
}

runtime::Task<Answer> run_open_folder(AppHandle app, ArgumentReader args) {
  auto path = args.string("path");
  if (!path) co_return Answer::failure(path.error());
  std::shared_ptr<platform::Opener> opener = app.opener;
  if (!opener) co_return Answer::failure("no file manager is available");
  auto work = [opener, p = std::move(path).value()] { return files::open_folder(*opener, p); };
  auto task = on_blocking_pool(*app.runtime, std::move(work));
  Status opened = co_await std::move(task);
  co_return answer_of(opened);
}

}  // namespace qm::commands
