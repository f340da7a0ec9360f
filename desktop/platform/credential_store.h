// The platform's credential store: secrets (access tokens, client secrets)
// kept per key, outside the web view's storage.
#pragma once

#include "base/result.h"

#include <optional>
#include <string>

namespace qm::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret, nothing when none is stored, or an error text.
  virtual Result<std::optional<std::string>> get(const std::string& key) = 0;
  virtual Status set(const std::string& key, const std::string& value) = 0;
  // Removing a key that holds nothing succeeds.
  virtual Status erase(const std::string& key) = 0;
};

}  // namespace qm::platform
