// The demo engine's built-in archives: two archives' worth of folders with
// items of every class and a few attachments.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace engine_double {

struct DemoAttachment {
  std::string name;
  std::string mime_type;
  std::string bytes;
};

struct DemoItem {
  std::string entry_id;
  std::string message_class;  // "IPM.Note" for mail
  std::string subject;
  bool subject_null = false;  // the reply's subject is null
  std::string sender;
  std::string to;
  std::string body;
  std::string html_body;
  std::string date;      // ISO 8601, UTC
  nlohmann::json extra;  // extra_data, or null
  std::vector<DemoAttachment> attachments;
};

struct DemoFolder {
  std::string entry_id;
  std::string name;
  std::string parent_id;  // "" for the root
  bool is_root = false;
  std::vector<DemoItem> items;
};

struct DemoArchive {
  std::string name;
  std::vector<DemoFolder> folders;  // the root first, every folder after its parent
};

// The archive that stands for the file `pst_path`: the second archive when the
// file's name holds "archive" or "project" (in any case), otherwise the first.
const DemoArchive& demo_archive_for(const std::string& pst_path);

// A folder record with no items.
DemoFolder folder(std::string id, std::string name, std::string parent);

const DemoFolder* find_folder(const DemoArchive& archive, const std::string& entry_id);
const DemoItem* find_item(const DemoArchive& archive, const std::string& entry_id);

}  // namespace engine_double
