#include "platform/linux/credential_store_secret.h"

#include <libsecret/secret.h>

#include <functional>
#include <mutex>

namespace qm::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"com.kestrova.quillmere.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

std::string take_error(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

// One call of the Secret Service: a GError out-parameter, true when done.
using SecretCall = std::function<bool(GError**)>;

class SecretCredentialStore : public CredentialStore {
 public:
  explicit SecretCredentialStore(std::string application) : app_(std::move(application)) {}

  Result<std::optional<std::string>> get(const std::string& key) override {
    gchar* secret = nullptr;
    auto done = call("credential lookup failed", [&](GError** error) {
      secret = secret_password_lookup_sync(schema(), nullptr, error, "application", app_.c_str(),
                                           "key", key.c_str(), nullptr);
      return *error == nullptr;
    });
    if (!done) return Error{done.error()};
    if (secret == nullptr) return std::optional<std::string>{};
    std::string value = secret;
    secret_password_free(secret);
    return std::optional<std::string>{std::move(value)};
  }

  Status set(const std::string& key, const std::string& value) override {
    std::string label = "Quillmere: " + key;
    return call("credential could not be stored", [&](GError** error) {
      gboolean stored = secret_password_store_sync(
          schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, error,
          "application", app_.c_str(), "key", key.c_str(), nullptr);
      return stored != FALSE && *error == nullptr;
    });
  }

  Status erase(const std::string& key) override {
    return call("credential could not be removed", [&](GError** error) {
      secret_password_clear_sync(schema(), nullptr, error, "application", app_.c_str(), "key",
                                 key.c_str(), nullptr);
      return *error == nullptr;
    });
  }

 private:
  // Runs `once`; when it fails, drops the process's Secret Service
  // connection (it may be bound to a keyring daemon that has since ended,
  // whose sessions the new one does not know) and runs it once more on a
  // new connection. The calls are made one at a time, since dropping the
  // connection touches what every call shares.
  Status call(const char* fallback, const SecretCall& once) {
    std::lock_guard<std::mutex> lock(mutex_);
    GError* error = nullptr;
    if (once(&error)) return ok_status();
    if (error != nullptr) g_error_free(error);
    error = nullptr;
    secret_service_disconnect();
    if (once(&error)) return ok_status();
    return Error{take_error(error, fallback)};
  }

  std::string app_;
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_credential_store(std::string application) {
  return std::make_shared<SecretCredentialStore>(std::move(application));
}

}  // namespace qm::platform
