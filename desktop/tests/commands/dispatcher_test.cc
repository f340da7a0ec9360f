#include "core/commands/dispatcher.h"
#include "call_support.h"
#include "platform/linux/folder_probe_posix.h"
#include "platform/linux/opener_xdg.h"
#include "platform/linux/posix_process_launcher.h"
#include "recording_shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qm::commands {
namespace {

using nlohmann::json;
using testing::AnswerLog;
using testing::call;
using testing::TestApp;

TEST(Dispatcher, NamesThatDifferInAnyByteAreUnknown) {
  TestApp t;
  AppHandle& app = t.app;
  for (const char* name : {"",
                           "open_folder ",
                           " open_folder",
                           "Open_folder",
                           "OPEN_FOLDER",
                           "open_folde",
                           "open-folder",
                           "init_sidecar\t",
                           "Kill_sidecar",
                           "execute_sidecaR",
                           "scan_for_pst_file",
                           "scan_for_pst_filez",
                           "start_oauth_serve",
                           "transition_to_main_window ",
                           "Transition_to_main_window",
                           "credential_GET",
                           "credential_remove",
                           "run",
                           "setup_app",
                           "unknown"}) {
    auto log = std::make_shared<AnswerLog>();
    Invocation inv{name, json::object(), app, [log](Answer) { log->count++; }};
    EXPECT_FALSE(dispatch_command(std::move(inv))) << '"' << name << '"';
    EXPECT_EQ(log->count.load(), 0) << name;
  }
  EXPECT_EQ(unknown_command_text("open_folder "), "Command open_folder  not found");
  EXPECT_EQ(unknown_command_text("Init_sidecar"), "Command Init_sidecar not found");
}

struct Rejection {
  std::string command;
  json args;
  std::string text;
};

std::string invalid(const std::string& key, const std::string& command, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

std::string missing(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " missing required key " + key);
}

TEST(Dispatcher, ArgumentsThatCannotBeReadRejectTheCallWithTheReadersText) {
  const std::vector<Rejection> cases = {
      {"scan_for_pst_files", json::object(), missing("folderPath", "scan_for_pst_files")},
      {"scan_for_pst_files", {{"folderpath", "/x"}}, missing("folderPath", "scan_for_pst_files")},
      {"scan_for_pst_files",
       {{"folderPath", nullptr}},
       invalid("folderPath", "scan_for_pst_files", "invalid type: null, expected a string")},
      {"scan_for_pst_files",
       {{"folderPath", 5}},
       invalid("folderPath", "scan_for_pst_files", "invalid type: integer `5`, expected a string")},
      {"scan_paths_for_pst_files",
       {{"paths", "/x"}},
       invalid("paths", "scan_paths_for_pst_files",
               "invalid type: string \"/x\", expected a sequence")},
      {"scan_paths_for_pst_files",
       {{"paths", {"/x", 2}}},
       invalid("paths", "scan_paths_for_pst_files",
               "invalid type: integer `2`, expected a string")},
      {"check_file_exists",
       {{"path", true}},
       invalid("path", "check_file_exists", "invalid type: boolean `true`, expected a string")},
      {"open_folder",
       {{"path", json::object()}},
       invalid("path", "open_folder", "invalid type: map, expected a string")},
      {"open_folder",
       {{"path", json::array()}},
       invalid("path", "open_folder", "invalid type: sequence, expected a string")},
      {"scan_paths_for_pst_files",
       {{"paths", std::string(1 << 20, 'p')}},
       invalid("paths", "scan_paths_for_pst_files",
               "invalid type: string \"" + std::string(200, 'p') +
                   "\"... (1048576 bytes), expected a sequence")},
      {"start_oauth_server",
       {{"port", "14321"}, {"state", "s"}},
       invalid("port", "start_oauth_server", "invalid type: string \"14321\", expected u16")},
      {"start_oauth_server",
       {{"port", 65536}, {"state", "s"}},
       invalid("port", "start_oauth_server", "invalid value: integer `65536`, expected u16")},
      {"start_oauth_server",
       {{"port", -1}, {"state", "s"}},
       invalid("port", "start_oauth_server", "invalid value: integer `-1`, expected u16")},
      {"start_oauth_server",
       {{"port", 14321.5}, {"state", "s"}},
       invalid("port", "start_oauth_server",
               "invalid type: floating point `14321.5`, expected u16")},
      {"start_oauth_server", {{"state", "s"}}, missing("port", "start_oauth_server")},
      {"start_oauth_server", {{"port", 14321}}, missing("state", "start_oauth_server")},
      {"start_oauth_server",
       {{"port", 14321}, {"state", 7}},
       invalid("state", "start_oauth_server", "invalid type: integer `7`, expected a string")},
      // Keys are read in order: the first failing key names the rejection.
      {"exchange_oauth_token",
       {{"clientId", "c"}, {"codeVerifier", "v"}, {"redirectUri", "r"}},
       missing("url", "exchange_oauth_token")},
      {"exchange_oauth_token",
       {{"url", 1}, {"clientId", 2}},
       invalid("url", "exchange_oauth_token", "invalid type: integer `1`, expected a string")},
      {"exchange_oauth_token",
       {{"url", "https://t"}, {"clientId", "c"}, {"codeVerifier", "v"}, {"redirectUri", 3}},
       missing("code", "exchange_oauth_token")},
      {"exchange_oauth_token",
       {{"url", "https://t"}, {"clientId", "c"}, {"codeVerifier", "v"}, {"code", "x"}},
       missing("redirectUri", "exchange_oauth_token")},
      {"fetch_user_email", {{"provider", "google"}}, missing("token", "fetch_user_email")},
      {"fetch_user_email",
       {{"provider", nullptr}},
       invalid("provider", "fetch_user_email", "invalid type: null, expected a string")},
      {"execute_sidecar", json::object(), missing("request", "execute_sidecar")},
      // A payload that is not an object has none of the keys.
      {"execute_sidecar", json::array({1, 2}), missing("request", "execute_sidecar")},
      {"check_file_exists", nullptr, missing("path", "check_file_exists")},
      {"credential_get",
       {{"key", nullptr}},
       invalid("key", "credential_get", "invalid type: null, expected a string")},
      {"credential_set", {{"key", "k"}}, missing("value", "credential_set")},
      {"credential_set", {{"value", "v"}}, missing("key", "credential_set")},
      {"credential_delete", json::object(), missing("key", "credential_delete")},
  };
  TestApp t;
  AppHandle& app = t.app;
  for (const auto& c : cases) {
    auto log = std::make_shared<AnswerLog>();
    auto answer = call(app, c.command, c.args, log);
    ASSERT_TRUE(answer) << c.command << " " << c.args;
    EXPECT_FALSE(answer->ok) << c.command << " " << c.args;
    EXPECT_EQ(answer->value, json(c.text)) << c.command << " " << c.args;
  }
}

// A rejection quotes at most the start of a page's input: however long the
// input, the text stays short and still names what the page sent. (An
// unknown name is rejected by the caller with the dispatcher's text.)
TEST(Dispatcher, ARejectionNamesTheStartOfALongInputAndStaysShort) {
  const std::string big = "start-of-input/\xC3\xA9/" + std::string(20 << 20, 'x');
  const struct {
    const char* what;
    std::string command;
    json args;
    bool names_it = true;  // a list is named by its kind alone
  } cases[] = {
      {"an unknown command name", big, json::object()},
      {"a relative folder", "scan_for_pst_files", {{"folderPath", big}}},
      {"a text where a list belongs", "scan_paths_for_pst_files", {{"paths", big}}},
      {"a relative path in a list", "scan_paths_for_pst_files", {{"paths", {"/tmp", big}}}},
      {"a list where a text belongs", "check_file_exists", {{"path", {big}}}, false},
      {"a relative file", "check_file_exists", {{"path", big}}},
  };
  TestApp t;
  t.app.folders = platform::make_posix_folder_probe();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = call(t.app, c.command, c.args);
    std::string text = unknown_command_text(c.command);
    if (answer) {
      EXPECT_FALSE(answer->ok);
      text = answer->value.is_string() ? answer->value.get<std::string>() : answer->value.dump();
    }
    EXPECT_LT(text.size(), 400u) << text.substr(0, 400);
    if (!c.names_it) continue;
    EXPECT_NE(text.find(big.substr(0, 100)), std::string::npos) << text.substr(0, 400);
  }
}

TEST(Dispatcher, ABytesPayloadIsRejectedForTheFirstKey) {
  TestApp t;
  AppHandle& app = t.app;
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  auto answer = call(app, "scan_for_pst_files", bytes);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value,
            json("invalid args `folderPath` for command `scan_for_pst_files`: command "
                 "scan_for_pst_files expected a value for key folderPath but the IPC call "
                 "used a bytes payload"));
  answer = call(app, "exchange_oauth_token", bytes);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value,
            json("invalid args `url` for command `exchange_oauth_token`: command "
                 "exchange_oauth_token expected a value for key url but the IPC call used a "
                 "bytes payload"));
}

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-cmd-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Dispatcher, LocalFileCommandsAnswerTheirJsonKinds) {
  TempFolder dir;
  std::filesystem::create_directories(dir.path() + "/sub");
  std::ofstream(dir.path() + "/sub/a.PST") << "x";
  std::ofstream(dir.path() + "/b.txt") << "x";
  TestApp t;
  AppHandle& app = t.app;

  auto exists = call(app, "check_file_exists", json{{"path", dir.path() + "/b.txt"}, {"x", 1}});
  ASSERT_TRUE(exists && exists->ok);
  EXPECT_EQ(exists->value, json(true));
  auto absent = call(app, "check_file_exists", json{{"path", dir.path() + "/none"}});
  ASSERT_TRUE(absent && absent->ok);
  EXPECT_EQ(absent->value, json(false));

  app.folders = platform::make_posix_folder_probe();
  auto found = call(app, "scan_for_pst_files", json{{"folderPath", dir.path()}});
  ASSERT_TRUE(found && found->ok);
  EXPECT_EQ(found->value, json::array({dir.path() + "/sub/a.PST"}));
  auto none = call(app, "scan_for_pst_files", json{{"folderPath", dir.path() + "/b.txt"}});
  ASSERT_TRUE(none && none->ok);
  EXPECT_EQ(none->value, json::array());

  auto many = call(
      app, "scan_paths_for_pst_files",
      json{{"paths", {dir.path() + "/sub", dir.path() + "/gone.ost", dir.path() + "/sub/a.PST"}}});
  ASSERT_TRUE(many && many->ok);
  EXPECT_EQ(many->value, json::array({dir.path() + "/sub/a.PST", dir.path() + "/gone.ost"}));
}

TEST(Dispatcher, OpenFolderStartsTheFileManagerOnPath) {
  TempFolder dir;
  const std::string bin = dir.path() + "/bin";
  const std::string record = dir.path() + "/record";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record
                                   << ".tmp'\nmv '" << record << ".tmp' '" << record << "'\n";
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms(0755));
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);

  TestApp t;
  AppHandle& app = t.app;
  auto no_opener = call(app, "open_folder", json{{"path", dir.path()}});
  ASSERT_TRUE(no_opener);
  EXPECT_FALSE(no_opener->ok);

  app.opener = platform::make_xdg_opener();
  const std::string target = dir.path() + "/made/here";
  auto answer = call(app, "open_folder", json{{"path", target}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(answer->value, json(nullptr));
  for (int i = 0; i < 3000 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, target);
  EXPECT_TRUE(std::filesystem::is_directory(target));

  setenv("PATH", (dir.path() + "/nothing-here").c_str(), 1);
  auto failed = call(app, "open_folder", json{{"path", target}});
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->value, json("No such file or directory"));
}

#ifdef QM_ENGINE_DOUBLE_DIR
// The engine commands reach the real bridge and a real engine process.
TEST(Dispatcher, ExecuteSidecarTakesAnyRequestValueNullIncluded) {
  setenv("QM_ENGINE_SCENARIO", "echo", 1);
  TestApp t;
  AppHandle& app = t.app;
  app.processes =
      platform::make_posix_process_launcher(std::filesystem::path(QM_ENGINE_DOUBLE_DIR));
  app.shell = std::make_shared<testing::RecordingShell>();

  auto started = call(app, "init_sidecar", json::object());
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->ok) << started->value;
  EXPECT_EQ(started->value, json(nullptr));

  for (const json& request : {json(nullptr), json{{"Command", "list-messages"}, {"Take", 5}},
                              json::array({1, "two"}), json("text")}) {
    auto reply = call(app, "execute_sidecar", json{{"request", request}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok) << reply->value;
    EXPECT_EQ(reply->value, json({{"echo", request}}));
  }

  auto killed = call(app, "kill_sidecar", json::object());
  ASSERT_TRUE(killed);
  EXPECT_TRUE(killed->ok) << killed->value;
  EXPECT_EQ(killed->value, json(nullptr));
  unsetenv("QM_ENGINE_SCENARIO");
}
#endif

// The engine commands without a child-process plugin fail with the bridge's
// own text; the arguments were read and the body ran.
TEST(Dispatcher, EngineBodiesFailuresAreTheirAnswers) {
  TestApp t;
  AppHandle& app = t.app;
  auto answer = call(app, "execute_sidecar", json{{"request", nullptr}});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  ASSERT_TRUE(answer->value.is_string());
  EXPECT_EQ(answer->value.get<std::string>().rfind("invalid args", 0), std::string::npos);
}

// The page ties the engine's lines to its engine requests: every answer of
// one, a rejection of its arguments included, keeps its place behind the
// events before it; the answers of other commands do not.
TEST(Dispatcher, OnlyTheAnswersOfEngineRequestsAreInTurn) {
  TempFolder dir;
  TestApp t;
  const struct {
    const char* name;
    json args;
    bool in_turn;
  } cases[] = {
      {"execute_sidecar", json{{"request", {{"Command", "x"}}}}, true},
      {"execute_sidecar", json::object(), true},  // rejected: no request
      {"kill_sidecar", json::object(), false},
      {"init_sidecar", json::object(), false},
      {"check_file_exists", json{{"path", dir.path()}}, false},
      {"transition_to_main_window", json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    auto answer = call(t.app, c.name, c.args);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->in_turn, c.in_turn);
  }
}

TEST(Dispatcher, EachCallIsAnsweredOnce) {
  TempFolder dir;
  TestApp t;
  AppHandle& app = t.app;
  std::vector<std::shared_ptr<AnswerLog>> logs;
  for (int i = 0; i < 40; ++i) {
    auto log = std::make_shared<AnswerLog>();
    logs.push_back(log);
    const char* name = i % 4 == 0   ? "check_file_exists"
                       : i % 4 == 1 ? "scan_for_pst_files"
                       : i % 4 == 2 ? "transition_to_main_window"
                                    : "credential_get";
    Invocation inv{name, json{{"path", dir.path()}, {"folderPath", dir.path()}, {"key", "k"}}, app,
                   [log](Answer) { log->count++; }};
    ASSERT_TRUE(dispatch_command(std::move(inv)));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const auto& log : logs) {
    while (log->count.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Time for a second answer to show, were there one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& log : logs) EXPECT_EQ(log->count.load(), 1);
}

}  // namespace
}  // namespace qm::commands
