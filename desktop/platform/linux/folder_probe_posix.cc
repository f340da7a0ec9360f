#include "platform/linux/folder_probe_posix.h"

#include "platform/linux/folder_walk_posix.h"

namespace qm::platform {
namespace {

class PosixFolderProbe final : public FolderProbe {
 public:
  std::unique_ptr<FolderWalk> start_walk() override { return make_posix_folder_walk(); }
};

}  // namespace

std::shared_ptr<FolderProbe> make_posix_folder_probe() {
  return std::make_shared<PosixFolderProbe>();
}

}  // namespace qm::platform
