// The writer functions of the exported interface. Each catches everything,
// running out of memory included, and turns it into its failure result.
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "api/record_handles.h"
#include "folderwell/pstw.h"
#include "messaging/pst_writer.h"
#include "records.h"

namespace {

pst_writer::PSTWriter* writerOf(pstw_writer handle) {
  return reinterpret_cast<pst_writer::PSTWriter*>(handle);
}

std::string textOr(const char* text, const char* fallback) {
  return std::string(text != nullptr ? text : fallback);
}

// The components of a folder path: split at "/", empty components dropped.
std::vector<std::string> splitFolderPath(const std::string& path) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) {
      components.push_back(path.substr(start, end - start));
    }
    if (slash == std::string::npos) {
      break;
    }
    start = slash + 1;
  }
  return components;
}

}  // namespace

extern "C" {

FOLDERWELL_API pstw_writer pstw_create_writer(const char* output_path) {
  try {
    auto* writer = new pst_writer::PSTWriter(textOr(output_path, "out.pst"));
    return reinterpret_cast<pstw_writer>(writer);
  } catch (...) {
    return nullptr;
  }
}

FOLDERWELL_API int pstw_close(pstw_writer writer) {
  if (writer == nullptr) {
    return 0;
  }
  try {
    writerOf(writer)->close();
    return 1;
  } catch (...) {
    return 0;
  }
}

FOLDERWELL_API void pstw_destroy_writer(pstw_writer writer) {
  // The destructor closes a writer that is still open and swallows failures.
  delete writerOf(writer);
}

FOLDERWELL_API uint64_t pstw_create_folder(pstw_writer writer, const char* name) {
  if (writer == nullptr) {
    return 0;
  }
  try {
    return writerOf(writer)->createFolder(textOr(name, ""));
  } catch (...) {
    return 0;
  }
}

FOLDERWELL_API uint64_t pstw_writer_add_message(pstw_writer writer, const char* folder_name,
                                                pstw_message message) {
  if (writer == nullptr) {
    return 0;
  }
  try {
    const pst_writer::MessageRecord* record = pst_writer::api::messageOf(message);
    if (record == nullptr) {
      return 0;
    }
    return writerOf(writer)->addMessage(*record, textOr(folder_name, "Inbox"));
  } catch (...) {
    return 0;
  }
}

FOLDERWELL_API uint64_t pstw_add_message_simple(pstw_writer writer, const char* folder_name,
                                                const char* subject, const char* body_plain) {
  if (writer == nullptr) {
    return 0;
  }
  try {
    pst_writer::MessageRecord record;
    record.subject = textOr(subject, "");
    record.body_plain = textOr(body_plain, "");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    record.time =
        std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(now)
            .count();
    return writerOf(writer)->addMessage(record, textOr(folder_name, "Inbox"));
  } catch (...) {
    return 0;
  }
}

FOLDERWELL_API uint64_t pstw_writer_add_event(pstw_writer writer, const char* folder_path,
                                              pstw_event event) {
  if (writer == nullptr) {
    return 0;
  }
  try {
    const pst_writer::EventRecord* record = pst_writer::api::eventOf(event);
    if (record == nullptr) {
      return 0;
    }
    // A path without a folder name in it ("", "/", "//") means the
    // Calendar, as a null path does.
    std::vector<std::string> components = splitFolderPath(textOr(folder_path, ""));
    if (components.empty()) components.emplace_back("Calendar");
    return writerOf(writer)->addEvent(*record, components);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
