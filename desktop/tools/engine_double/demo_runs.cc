#include "demo_runs.h"

#include "demo_archive.h"
#include "demo_browse.h"
#include "demo_run_checks.h"
#include "engine_io.h"
#include "state_folder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace engine_double {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct RunItem {
  std::string key;  // source path | entry id: one line of the history
  std::string folder;
};

struct RunPlan {
  std::vector<RunItem> items;
  std::vector<std::string> empty_folders;
};

std::string string_or_empty(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }

bool flag(const json& query, const char* key) {
  auto it = query.find(key);
  return it != query.end() && it->is_boolean() && it->get<bool>();
}

// The items of `sources` that pass the query's filters, in archive order.
RunPlan plan_run(const std::vector<std::string>& sources, const json& query) {
  RunPlan plan;
  std::set<std::string> wanted;
  if (auto it = query.find("specificFolders"); it != query.end() && it->is_array()) {
    for (const auto& name : *it) {
      if (name.is_string()) wanted.insert(name.get<std::string>());
    }
  }
  const std::string from = string_or_empty(query.value("startDate", json()));
  const std::string to = string_or_empty(query.value("endDate", json()));
  const bool dedupe = flag(query, "excludeDuplicates");
  const bool only_attachments = flag(query, "exportOnlyAttachments");
  std::set<std::string> seen;
  for (const auto& source : sources) {
    const DemoArchive& archive = demo_archive_for(source);
    for (const auto& folder : archive.folders) {
      if (folder.is_root) continue;
      if (!wanted.empty() && !wanted.count(folder.name)) continue;
      size_t taken = 0;
      for (const auto& item : folder.items) {
        const std::string day = item.date.substr(0, 10);
        if (!from.empty() && day < from) continue;
        if (!to.empty() && day > to) continue;
        if (only_attachments && item.attachments.empty()) continue;
        if (dedupe && !seen.insert(item.sender + '\n' + item.subject + '\n' + item.date).second) {
          continue;
        }
        plan.items.push_back({source + "|" + item.entry_id, folder.name});
        ++taken;
      }
      if (taken == 0) plan.empty_folders.push_back(folder.name);
    }
  }
  return plan;
}

// A status line of a run: this engine converts and uploads nothing, and its
// lines say so.
void status(const std::string& text) { write_line("Demonstration: " + text); }

void progress(size_t done, size_t total) {
  const size_t pct = total == 0 ? 100 : done * 100 / total;
  write_line("PROGRESS:" + std::to_string(pct) + "|" + std::to_string(done) + "|" +
             std::to_string(total));
}

int item_delay_ms() {
  const char* v = std::getenv("QM_ENGINE_ITEM_DELAY_MS");
  return v && *v ? std::atoi(v) : 1;
}

// Runs the plan against the history file `history`; `verb` names the work
// in status lines ("Exporting", "Migrating"), `nothing_done` the end ("nothing
// was exported").
// Every item gone through is also appended to `output` in the state folder
// (emptied by a fresh run), so that a test can tell that each item was done
// once.
json run_plan(const RunPlan& plan, const fs::path& history, const std::string& output,
              bool incremental, const std::string& verb, const std::string& nothing_done) {
  std::set<std::string> done;
  std::error_code ec;
  if (incremental) {
    std::ifstream in(history);
    for (std::string line; std::getline(in, line);) done.insert(line);
  } else {
    fs::remove(history, ec);
  }
  std::ofstream log(history, std::ios::app);
  std::ofstream product(state_folder() / output, incremental ? std::ios::app : std::ios::trunc);
  if (!log) write_line("Warning: cannot write the history file " + history.string());

  const size_t total = plan.items.size();
  size_t processed = 0;
  size_t skipped = 0;
  for (const auto& item : plan.items) {
    if (done.count(item.key)) ++skipped;
  }
  if (skipped > 0) status("Resuming: " + std::to_string(skipped) + " items already done");
  processed = skipped;
  progress(processed, total);
  for (const auto& name : plan.empty_folders) status("Skipping empty folder: " + name);

  const int delay = item_delay_ms();
  std::string folder;
  for (const auto& item : plan.items) {
    if (done.count(item.key)) continue;
    if (item.folder != folder) {
      folder = item.folder;
      status(verb + " folder: " + folder);
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // The history first: an engine killed between the two writes has the
    // item in its history, so a resumed run never does it a second time.
    if (log) {
      log << item.key << '\n';
      log.flush();
    }
    if (product) {
      product << item.key << '\n';
      product.flush();
    }
    ++processed;
    progress(processed, total);
  }
  log.close();
  fs::remove(history, ec);
  const size_t worked = total - skipped;
  status(nothing_done + " (" + std::to_string(worked) + " items gone through, " +
         std::to_string(skipped) + " skipped)");
  return json{{"success", true}, {"processed", worked}, {"skipped", skipped}, {"total", total}};
}

json failure(const std::string& text) {
  write_line("Error: " + text);
  return json{{"success", false}, {"error", text}};
}

bool parse_query(const json& request, json& query, std::string& error) {
  const std::string text = text_field(request, "Query");
  if (text.empty()) {
    query = json::object();
    return true;
  }
  query = json::parse(text, nullptr, false);
  if (query.is_discarded() || !query.is_object()) {
    error = "Query is not a JSON object";
    return false;
  }
  return true;
}

std::string parent_folder(const std::string& path) {
  auto sep = path.find_last_of("/\\");
  return sep == std::string::npos ? "." : path.substr(0, sep == 0 ? 1 : sep);
}

}  // namespace

json run_export(const json& request) {
  json query;
  std::string error;
  if (!parse_query(request, query, error)) return failure(error);
  if (auto problem = export_request_problem(request, query); !problem.empty())
    return failure(problem);
  const std::string dest = text_field(request, "SavePath");
  if (dest.empty()) return failure("no destination folder");
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return failure("cannot create the destination folder " + dest + ": " + ec.message());

  std::vector<std::string> sources;
  if (auto it = query.find("pstPaths"); it != query.end() && it->is_array()) {
    for (const auto& p : *it) {
      if (p.is_string() && !p.get<std::string>().empty()) sources.push_back(p.get<std::string>());
    }
  }
  if (sources.empty() && !text_field(request, "PstPath").empty()) {
    sources.push_back(text_field(request, "PstPath"));
  }
  if (sources.empty()) return failure("no source archive");
  const std::string format = text_field(request, "FolderName");
  status("Starting " + (format.empty() ? std::string("pst") : format) + " export of " +
         std::to_string(sources.size()) + " archive(s)");
  status(export_summary(request, query));
  return run_plan(plan_run(sources, query), fs::path(dest) / ".incremental_export_history.log",
                  "exported-items." + format + ".txt", flag(query, "incrementalBackup"),
                  "Exporting", "nothing was exported");
}

json run_migration(const json& request) {
  json query;
  std::string error;
  if (!parse_query(request, query, error)) return failure(error);
  const std::string command = text_field(request, "Command");
  const std::string source = text_field(request, "PstPath");
  if (source.empty()) return failure("no source archive selected");
  const bool thunderbird = command == "export-thunderbird";
  std::string key =
      thunderbird ? text_field(request, "AuthPassword") : text_field(request, "AuthEmail");
  if (key.empty()) return failure(thunderbird ? "no Thunderbird profile" : "no account address");
  if (!thunderbird && text_field(request, "AuthPassword").empty()) return failure("no password");
  if (auto problem = migration_request_problem(request, query); !problem.empty())
    return failure(problem);
  for (char& c : key) {
    if (c == '@' || c == '.') c = '_';
    // A profile path's separators cannot stand in a file name: the history of a
    // Thunderbird migration is kept under a flattened name.
    if (thunderbird && (c == '/' || c == '\\' || c == ':')) c = '_';
  }
  const std::string target = command.substr(command.find('-') + 1);
  status("Connecting to " + target + " as " +
         text_field(request, thunderbird ? "AuthPassword" : "AuthEmail"));
  status(migration_summary(request, query));
  const fs::path history =
      fs::path(parent_folder(source)) / (".incremental_migration_" + key + ".log");
  return run_plan(plan_run({source}, query), history, "migrated-items-" + key + ".txt",
                  flag(query, "incrementalBackup"), "Migrating", "nothing was migrated");
}

}  // namespace engine_double
