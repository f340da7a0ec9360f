#include "platform/linux/system_error_text.h"

#include <cstring>

namespace qm::platform::posix {

std::string errno_description(int error_number) {
  // strerror_r, not strerror (or the standard library's error categories,
  // which call it here): its text may live in a buffer that another thread
  // overwrites. The GNU strerror_r gives the text, which may or may not be in
  // `buf`.
  char buf[256];
  return strerror_r(error_number, buf, sizeof buf);
}

std::string system_error_text(int error_number) {
  return errno_description(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace qm::platform::posix
