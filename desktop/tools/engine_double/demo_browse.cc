#include "demo_browse.h"

#include "demo_archive.h"
#include "demo_assets.h"
#include "demo_pages.h"
#include "engine_io.h"
#include "state_folder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unordered_map>

namespace engine_double {
namespace {

using nlohmann::json;

std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

long number_field(const json& request, const char* key, long fallback) {
  if (!request.is_object() || !request.contains(key)) return fallback;
  const json& v = request.at(key);
  if (v.is_number_integer()) return v.get<long>();
  if (v.is_number()) return static_cast<long>(v.get<double>());
  return fallback;
}

const DemoAttachment* find_attachment(const json& request, std::string& error) {
  const DemoArchive& archive = demo_archive_for(text_field(request, "PstPath"));
  const DemoItem* item = find_item(archive, text_field(request, "EntryId"));
  if (!item) {
    error = "Item not found: " + text_field(request, "EntryId");
    return nullptr;
  }
  long index = number_field(request, "AttachmentIndex", -1);
  if (index < 0 || static_cast<size_t>(index) >= item->attachments.size()) {
    error = "Attachment " + std::to_string(index) + " not found";
    return nullptr;
  }
  return &item->attachments[static_cast<size_t>(index)];
}

}  // namespace

std::string text_field(const json& request, const char* key) {
  if (!request.is_object()) return {};
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

void stream_record(const json& record) { write_line("PROGRESS_JSON:" + dump(record)); }

namespace {

// Streamed records gathered into writes of up to 64 KiB, as an engine that
// writes through a buffered stream sends them: the lines are the same, the
// reader sees them arrive in large chunks instead of one write per line.
class RecordBatch {
 public:
  ~RecordBatch() { flush(); }
  void add(const json& record) { add_text(dump(record)); }
  void add_text(const std::string& record) {
    out_ += "PROGRESS_JSON:";
    out_ += record;
    out_.push_back('\n');
    if (out_.size() >= kChunk) flush();
  }
  void flush() {
    if (!out_.empty()) write_out(out_);
    out_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  std::string out_;
};

// An item's listing record, made once: a large folder is listed page after
// page, and the engine's own time per page stays small beside the program's.
const std::string& message_record_text(const DemoItem& m) {
  static std::unordered_map<const DemoItem*, std::string> made;
  auto [it, added] = made.try_emplace(&m);
  if (added) {
    it->second = dump(json{{"type", "message"},
                           {"message",
                            {{"entry_id", m.entry_id},
                             {"sender", m.sender},
                             {"subject", m.subject_null ? json(nullptr) : json(m.subject)},
                             {"date", m.date},
                             {"has_attachments", !m.attachments.empty()}}}});
  }
  return it->second;
}

// A file whose name holds "unreadable" (any case) is no archive the engine can open.
bool unreadable(const std::string& path) {
  std::string name =
      path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return name.find("unreadable") != std::string::npos;
}

}  // namespace

json list_folders_streaming(const json& request) {
  const std::string path = text_field(request, "PstPath");
  if (path.empty()) return json{{"success", false}, {"error", "PstPath is missing"}};
  if (unreadable(path)) {
    return json{{"success", false}, {"error", "Not an Outlook data file: " + path}};
  }
  const DemoArchive& archive = demo_archive_for(path);
  RecordBatch batch;
  for (const auto& f : archive.folders) {
    batch.add(json{{"pstPath", path},
                   {"folder",
                    {{"entry_id", f.entry_id},
                     {"name", f.name},
                     {"is_root", f.is_root},
                     {"parent_id", f.parent_id},
                     {"count", f.items.size()}}}});
  }
  return json{{"success", true}, {"count", archive.folders.size()}};
}

json list_messages(const json& request) {
  const DemoArchive& archive = demo_archive_for(text_field(request, "PstPath"));
  const DemoFolder* folder = find_folder(archive, text_field(request, "FolderName"));
  if (!folder) return json{{"success", false}, {"count", 0}, {"error", "Folder not found"}};
  const long skip = std::max(0L, number_field(request, "Skip", 0));
  const long take = std::max(0L, number_field(request, "Take", 500));
  if (listing_fails(folder->entry_id, skip)) {
    write_line("Error: could not read the items of " + folder->name);
    return json{{"success", false}, {"count", 0}, {"error", "Read error"}};
  }
  long count = 0;
  RecordBatch batch;
  for (size_t i = static_cast<size_t>(skip); i < folder->items.size() && count < take; ++i) {
    batch.add_text(message_record_text(folder->items[i]));
    ++count;
  }
  return json{{"success", true}, {"count", count}};
}

json get_message(const json& request) {
  const DemoArchive& archive = demo_archive_for(text_field(request, "PstPath"));
  const DemoItem* m = find_item(archive, text_field(request, "EntryId"));
  if (!m) return json{{"error", "Item not found: " + text_field(request, "EntryId")}};
  json reply{{"subject", m->subject_null ? json(nullptr) : json(m->subject)},
             {"from", m->sender},
             {"to", m->to},
             {"body", m->body},
             {"html_body", m->html_body},
             {"date", m->date},
             {"message_class", m->message_class}};
  if (!m->extra.is_null()) reply["extra_data"] = m->extra;
  json attachments = json::array();
  for (size_t i = 0; i < m->attachments.size(); ++i) {
    attachments.push_back(json{{"index", i}, {"name", m->attachments[i].name}});
  }
  reply["attachments"] = attachments;
  return reply;
}

json preview_attachment(const json& request) {
  std::string error;
  const DemoAttachment* a = find_attachment(request, error);
  if (!a) return json{{"success", false}, {"error", error}};
  // QM_ENGINE_PREVIEW: "error" previews nothing.
  const char* mode = std::getenv("QM_ENGINE_PREVIEW");
  if (mode != nullptr && std::string(mode) == "error") {
    return json{{"success", false}, {"error", "Cannot read the attachment: its data is damaged"}};
  }
  return json{{"success", true},
              {"name", a->name},
              {"mimeType", a->mime_type},
              {"base64", base64(a->bytes)}};
}

json save_attachment(const json& request) {
  std::string error;
  const DemoAttachment* a = find_attachment(request, error);
  if (!a) return json{{"success", false}, {"error", error}};
  const std::string path = text_field(request, "SavePath");
  if (path.empty()) return json{{"success", false}, {"error", "SavePath is missing"}};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(a->bytes.data(), static_cast<std::streamsize>(a->bytes.size()));
  out.close();
  if (!out) return json{{"success", false}, {"error", "Cannot write " + path}};
  return json{{"success", true}, {"path", path}};
}

json list_thunderbird_profiles(const json&) {
  // QM_ENGINE_THUNDERBIRD: "none" lists no profile, "error" cannot list them;
  // "die" ends the engine process without a reply, "die-once" does so the
  // first time in its state folder (a marker there makes the next engine
  // process list them).
  const char* set = std::getenv("QM_ENGINE_THUNDERBIRD");
  const std::string mode = set != nullptr ? set : "";
  if (mode == "none") return json{{"profiles", json::array()}};
  if (mode == "error") return json{{"error", "Cannot read profiles.ini: no such file"}};
  if (mode == "die" || mode == "die-once") {
    const std::filesystem::path marker = state_folder() / "thunderbird-listing-died";
    std::error_code ec;
    if (mode == "die" || !std::filesystem::exists(marker, ec)) {
      std::ofstream(marker) << "the engine ended while listing the Thunderbird profiles\n";
      write_err("engine double: ending without a reply to the Thunderbird listing (" + mode +
                ")\n");
      std::_Exit(3);
    }
  }
  const char* home = std::getenv("HOME");
  const std::string base = std::string(home ? home : "") + "/.thunderbird/";
  return json{
      {"profiles",
       json::array({json{{"name", "default-release"}, {"path", base + "x7k2p9qa.default-release"}},
                    json{{"name", "work"}, {"path", base + "m3n8c1ze.work"}}})}};
}

}  // namespace engine_double
