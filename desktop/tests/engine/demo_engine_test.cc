// The demo mode of the protocol test engine, driven through the bridge: the
// replies and records that the pages read, and the history of runs.
#include "core/engine/bridge.h"
#include "engine_fixture.h"

#include <set>

namespace qm::testing {
namespace {

using nlohmann::json;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class DemoEngineTest : public EngineTest {
 protected:
  // One request; its diagnostics are swallowed.
  Result<json> ask(const json& request) {
    CaptureStdout();
    auto reply = run(*rt_, engine::execute_sidecar(app_, request));
    GetCapturedStdout();
    return reply;
  }
  json reply_to(const json& request) {
    auto reply = ask(request);
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? reply.value() : json();
  }
  // The records of the "PROGRESS_JSON:" lines sent since `from`.
  std::vector<json> records(size_t from = 0) {
    std::vector<json> out;
    auto events = shell_->events();
    for (size_t i = from; i < events.size(); ++i) {
      const std::string line = events[i].payload.get<std::string>();
      if (line.starts_with("PROGRESS_JSON:")) out.push_back(json::parse(line.substr(14)));
    }
    return out;
  }
  size_t progress_lines() {
    size_t n = 0;
    for (const auto& e : shell_->events())
      n += e.payload.get<std::string>().starts_with("PROGRESS:");
    return n;
  }
  std::string first_folder_id(const std::string& pst, const std::string& name) {
    const size_t from = shell_->events().size();
    reply_to({{"Command", "list-folders-streaming"}, {"PstPath", pst}, {"IsCorrupt", false}});
    for (const auto& r : records(from)) {
      if (r["folder"]["name"] == name) return r["folder"]["entry_id"];
    }
    ADD_FAILURE() << "no folder " << name;
    return {};
  }
};

TEST_F(DemoEngineTest, FoldersStreamRootFirstAndEveryFolderAfterItsParent) {
  for (const std::string pst : {"/data/mail.pst", "C:\\Users\\me\\Project Archive.ost"}) {
    const size_t from = shell_->events().size();
    json reply =
        reply_to({{"Command", "list-folders-streaming"}, {"PstPath", pst}, {"IsCorrupt", true}});
    EXPECT_TRUE(reply.is_object());
    auto folders = records(from);
    ASSERT_GE(folders.size(), 5u);
    EXPECT_TRUE(folders[0]["folder"]["is_root"].get<bool>());
    std::set<std::string> seen;
    for (const auto& r : folders) {
      EXPECT_EQ(r["pstPath"], pst);
      const auto& f = r["folder"];
      if (!seen.empty()) {
        EXPECT_FALSE(f["is_root"].get<bool>());
        EXPECT_TRUE(seen.count(f["parent_id"].get<std::string>())) << f;
      }
      EXPECT_TRUE(f["count"].is_number());
      EXPECT_TRUE(seen.insert(f["entry_id"].get<std::string>()).second);
    }
  }
}

TEST_F(DemoEngineTest, MessagePagesNeitherOverlapNorLeaveGaps) {
  const std::string inbox = first_folder_id("/data/mail.pst", "Inbox");
  std::set<std::string> ids;
  std::vector<long> counts;
  for (long skip = 0;; skip += 500) {
    const size_t from = shell_->events().size();
    json reply = reply_to({{"Command", "list-messages"},
                           {"PstPath", "/data/mail.pst"},
                           {"FolderName", inbox},
                           {"Skip", skip},
                           {"Take", 500}});
    EXPECT_TRUE(reply["success"].get<bool>());
    counts.push_back(reply["count"].get<long>());
    auto rows = records(from);
    EXPECT_EQ(rows.size(), static_cast<size_t>(counts.back()));
    for (const auto& r : rows) {
      EXPECT_EQ(r["type"], "message");
      for (const char* key : {"entry_id", "sender", "subject", "date"}) {
        EXPECT_TRUE(r["message"][key].is_string()) << key;
      }
      EXPECT_TRUE(r["message"]["has_attachments"].is_boolean());
      EXPECT_TRUE(ids.insert(r["message"]["entry_id"].get<std::string>()).second);
    }
    if (counts.back() < 500) break;
  }
  EXPECT_EQ(counts, (std::vector<long>{500, 500, 204}));

  // A folder of exactly 500 items: the page after it is empty.
  const std::string full = first_folder_id("/data/project.pst", "Inbox");
  for (long skip : {0L, 500L}) {
    json reply = reply_to({{"Command", "list-messages"},
                           {"PstPath", "/data/project.pst"},
                           {"FolderName", full},
                           {"Skip", skip},
                           {"Take", 500}});
    EXPECT_EQ(reply["count"], skip == 0 ? 500 : 0);
  }
}

TEST_F(DemoEngineTest, ItemsOfEveryClassAndTheirAttachments) {
  const std::string pst = "/data/mail.pst";
  const std::pair<const char*, const char*> classes[] = {
      {"Receipts", "IPM.Note"}, {"Contacts", "IPM.Contact"}, {"Calendar", "IPM.Appointment"},
      {"Tasks", "IPM.Task"},    {"Journal", "IPM.Activity"}, {"Notes", "IPM.StickyNote"}};
  for (const auto& [folder, message_class] : classes) {
    const std::string id = first_folder_id(pst, folder);
    const size_t from = shell_->events().size();
    reply_to({{"Command", "list-messages"},
              {"PstPath", pst},
              {"FolderName", id},
              {"Skip", 0},
              {"Take", 500}});
    auto rows = records(from);
    ASSERT_FALSE(rows.empty()) << folder;
    json item = reply_to({{"Command", "get-message"},
                          {"PstPath", pst},
                          {"EntryId", rows[0]["message"]["entry_id"]}});
    EXPECT_EQ(item["message_class"], message_class);
    EXPECT_TRUE(item.contains("subject"));
    EXPECT_TRUE(item["date"].is_string());
    if (std::string(message_class) != "IPM.Note" &&
        std::string(message_class) != "IPM.StickyNote") {
      EXPECT_TRUE(item["extra_data"].is_object()) << folder;
    }
  }

  const std::string receipts = first_folder_id(pst, "Receipts");
  const size_t from = shell_->events().size();
  reply_to({{"Command", "list-messages"},
            {"PstPath", pst},
            {"FolderName", receipts},
            {"Skip", 0},
            {"Take", 500}});
  const std::string entry = records(from)[0]["message"]["entry_id"];
  json item = reply_to({{"Command", "get-message"}, {"PstPath", pst}, {"EntryId", entry}});
  EXPECT_EQ(item["attachments"], json::parse(R"([{"index":0,"name":"chart.png"},
      {"index":1,"name":"report.pdf"},{"index":2,"name":"notes.txt"}])"));

  json preview = reply_to({{"Command", "preview-attachment"},
                           {"PstPath", pst},
                           {"EntryId", entry},
                           {"AttachmentIndex", 0}});
  EXPECT_EQ(preview["success"], true);
  EXPECT_EQ(preview["mimeType"], "image/png");
  EXPECT_TRUE(
      preview["base64"].get<std::string>().starts_with("iVBORw0KGgo"));  // the PNG signature

  const auto saved = dir_ / "report.pdf";
  json save = reply_to({{"Command", "save-attachment"},
                        {"PstPath", pst},
                        {"EntryId", entry},
                        {"AttachmentIndex", 1},
                        {"SavePath", saved.string()}});
  EXPECT_FALSE(save.contains("error"));
  EXPECT_TRUE(read_file(saved).starts_with("%PDF-1.4\n"));

  json missing = reply_to({{"Command", "preview-attachment"},
                           {"PstPath", pst},
                           {"EntryId", entry},
                           {"AttachmentIndex", 7}});
  EXPECT_FALSE(missing["error"].get<std::string>().empty());
  json profiles = reply_to({{"Command", "list-thunderbird-profiles"}});
  EXPECT_FALSE(profiles["profiles"].empty());
}

TEST_F(DemoEngineTest, AStoppedExportResumesFromItsHistory) {
  ::setenv("QM_ENGINE_ITEM_DELAY_MS", "2", 1);
  const auto dest = dir_ / "out";
  auto request = [&](bool incremental) {
    json query = {{"pstPaths", {"/data/mail.pst"}},
                  {"specificFolders", {"Inbox"}},
                  {"incrementalBackup", incremental}};
    return json{{"Command", "export-pst"}, {"PstPath", "/data/mail.pst"},
                {"IsCorrupt", false},      {"SavePath", dest.string()},
                {"FolderName", "mbox"},    {"Query", query.dump()}};
  };
  const auto history = dest / ".incremental_export_history.log";

  CaptureStdout();
  auto first = start(*rt_, engine::execute_sidecar(app_, request(true)));
  const bool progressed = eventually([&] { return progress_lines() > 50; });
  auto killed = run(*rt_, engine::kill_sidecar(app_));
  auto stopped = wait_for(std::move(first));
  GetCapturedStdout();
  ASSERT_TRUE(progressed);
  ASSERT_TRUE(killed.ok());
  ASSERT_FALSE(stopped.ok());
  EXPECT_NE(stopped.error().find("terminated"), std::string::npos);
  ASSERT_TRUE(std::filesystem::exists(history));
  const std::string done = read_file(history);
  const long done_count = std::count(done.begin(), done.end(), '\n');
  EXPECT_GE(done_count, 40);

  json resumed = reply_to(request(true));
  EXPECT_EQ(resumed["skipped"], done_count);
  EXPECT_EQ(resumed["processed"].get<long>() + done_count, 1204);
  EXPECT_FALSE(std::filesystem::exists(history));  // a finished run leaves no history

  json fresh = reply_to(request(false));
  EXPECT_EQ(fresh["skipped"], 0);
  EXPECT_EQ(fresh["processed"], 1204);
  ::unsetenv("QM_ENGINE_ITEM_DELAY_MS");
}

TEST_F(DemoEngineTest, AMigrationKeepsItsHistoryBesideTheSource) {
  ::setenv("QM_ENGINE_ITEM_DELAY_MS", "5", 1);
  const auto source = dir_ / "mail.pst";
  json query = {{"specificFolders", json::array()},
                {"incrementalBackup", true},
                {"timezone", "Europe/Berlin"}};
  json request = {{"Command", "export-gmail"},
                  {"PstPath", source.string()},
                  {"AuthEmail", "jo.doe@example.com"},
                  {"AuthPassword", "oauth:token"},
                  {"ImapPort", 993},
                  {"Encryption", "SSL/TLS"},
                  {"Query", query.dump()}};
  CaptureStdout();
  auto run_call = start(*rt_, engine::execute_sidecar(app_, request));
  const bool progressed = eventually([&] { return progress_lines() > 5; });
  (void)run(*rt_, engine::kill_sidecar(app_));
  auto stopped = wait_for(std::move(run_call));
  GetCapturedStdout();
  ASSERT_TRUE(progressed);
  EXPECT_FALSE(stopped.ok());
  EXPECT_TRUE(std::filesystem::exists(dir_ / ".incremental_migration_jo_doe_example_com.log"));
  ::unsetenv("QM_ENGINE_ITEM_DELAY_MS");
}

}  // namespace
}  // namespace qm::testing
