// Opening folders in the system file manager and URLs with their default
// handler. Both start the handler and return without waiting for it.
#pragma once

#include "base/result.h"

#include <string>

namespace qm::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Shows the folder `path` in the file manager. Fails with the system's
  // description when the file manager cannot be started.
  virtual Status open_folder(const std::string& path) = 0;
  // Opens `url` (it must carry a scheme, such as "https:") with its handler.
  virtual Status open_url(const std::string& url) = 0;
};

}  // namespace qm::platform
