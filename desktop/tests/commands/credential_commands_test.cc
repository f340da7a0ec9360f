#include "call_support.h"
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::commands {
namespace {

using nlohmann::json;
using testing::AnswerLog;
using testing::call;
using testing::TestApp;

class MemoryStore : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>> get(const std::string& key) override {
    std::lock_guard lk(mu_);
    if (failure) return Error{*failure};
    if (key == "explode") throw std::runtime_error("keyring went away");
    auto it = values_.find(key);
    if (it == values_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status set(const std::string& key, const std::string& value) override {
    std::lock_guard lk(mu_);
    if (failure) return Error{*failure};
    values_[key] = value;
    return ok_status();
  }
  Status erase(const std::string& key) override {
    std::lock_guard lk(mu_);
    if (failure) return Error{*failure};
    values_.erase(key);
    return ok_status();
  }
  std::optional<std::string> failure;

 private:
  std::mutex mu_;
  std::map<std::string, std::string> values_;
};

struct CredentialCommands : ::testing::Test {
  CredentialCommands() { t.app.credentials = store; }
  json ok(const std::string& name, const json& args) {
    auto answer = call(t.app, name, args);
    if (!answer) return "<no answer>";
    EXPECT_TRUE(answer->ok) << name << " " << answer->value;
    return answer->value;
  }
  json failed(const std::string& name, const json& args) {
    auto answer = call(t.app, name, args);
    if (!answer) return "<no answer>";
    EXPECT_FALSE(answer->ok) << name << " " << answer->value;
    return answer->value;
  }
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  TestApp t;
};

TEST_F(CredentialCommands, SetGetAndDeleteThroughTheStore) {
  const std::string key = "auth_gmail_accessToken";
  EXPECT_EQ(ok("credential_get", {{"key", key}}), json(nullptr));
  EXPECT_EQ(ok("credential_set", {{"key", key}, {"value", "ya29.secret"}}), json(nullptr));
  EXPECT_EQ(ok("credential_get", {{"key", key}}), json("ya29.secret"));
  EXPECT_EQ(ok("credential_set", {{"key", key}, {"value", ""}}), json(nullptr));
  EXPECT_EQ(ok("credential_get", {{"key", key}}), json(""));
  EXPECT_EQ(ok("credential_delete", {{"key", key}}), json(nullptr));
  EXPECT_EQ(ok("credential_get", {{"key", key}}), json(nullptr));
  EXPECT_EQ(ok("credential_delete", {{"key", key}}), json(nullptr));
}

TEST_F(CredentialCommands, TheStoresErrorTextIsTheRejection) {
  store->failure = "The name org.freedesktop.secrets was not provided";
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, json>>{{"credential_get", {{"key", "k"}}},
                                                 {"credential_set", {{"key", "k"}, {"value", "v"}}},
                                                 {"credential_delete", {{"key", "k"}}}}) {
    EXPECT_EQ(failed(name, args), json(*store->failure)) << name;
  }
}

TEST_F(CredentialCommands, AThrowingStoreStillGetsTheCallAnswered) {
  EXPECT_EQ(failed("credential_get", {{"key", "explode"}}), json("keyring went away"));
}

TEST_F(CredentialCommands, WithoutAStoreTheCallsAreRejected) {
  t.app.credentials = nullptr;
  EXPECT_EQ(failed("credential_get", {{"key", "k"}}), json("no credential store is available"));
  EXPECT_EQ(failed("credential_set", {{"key", "k"}, {"value", "v"}}),
            json("no credential store is available"));
  EXPECT_EQ(failed("credential_delete", {{"key", "k"}}), json("no credential store is available"));
}

// A keyring service that takes the call and answers only when released, with
// the message bus's time-out error.
class HungStore : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>> get(const std::string&) override {
    gate_.wait();
    return Error{kBusTimeout};
  }
  Status set(const std::string&, const std::string&) override {
    gate_.wait();
    return Error{kBusTimeout};
  }
  Status erase(const std::string&) override {
    gate_.wait();
    return Error{kBusTimeout};
  }
  void release() { open_.set_value(); }
  static constexpr char kBusTimeout[] = "Timeout was reached";

 private:
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
};

// Starts a call; the future gives its answer.
std::future<Answer> start_call(const AppHandle& app, const std::string& name, json args) {
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  Invocation inv{name, std::move(args), app, [p](Answer a) { p->set_value(std::move(a)); }};
  EXPECT_TRUE(dispatch_command(std::move(inv)));
  return f;
}

TEST(CredentialCommandsHung, AHungKeyringHoldsUpNeitherPathTestsNorOtherCalls) {
  TestApp t;
  auto store = std::make_shared<HungStore>();
  t.app.credentials = store;
  std::vector<std::future<Answer>> hung;
  for (int i = 0; i < 12; ++i) {
    hung.push_back(start_call(t.app,
                              i % 3 == 0   ? "credential_get"
                              : i % 3 == 1 ? "credential_set"
                                           : "credential_delete",
                              {{"key", "k" + std::to_string(i)}, {"value", "v"}}));
  }
  const auto here = std::filesystem::temp_directory_path().string();
  auto exists = start_call(t.app, "check_file_exists", {{"path", here}});
  const bool prompt = exists.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(prompt) << "check_file_exists waited for the keyring";
  // The keyring's own error ends every call.
  store->release();
  if (!prompt) exists.wait();
  EXPECT_EQ(exists.get().value, json(true));
  for (auto& f : hung) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Answer a = f.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, json(HungStore::kBusTimeout));
  }
}

TEST(CredentialCommandsHung, ACallTheKeyringNeverAnswersFailsAfterTheLimit) {
  TestApp t;
  auto store = std::make_shared<HungStore>();
  t.app.credentials = store;
  t.app.state->credential_time_limit = std::chrono::milliseconds(300);
  const auto began = std::chrono::steady_clock::now();
  auto answer = start_call(t.app, "credential_get", {{"key", "k"}});
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
  Answer a = answer.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, json("the keyring did not answer within 300 ms"));
  store->release();
}

}  // namespace
}  // namespace qm::commands
