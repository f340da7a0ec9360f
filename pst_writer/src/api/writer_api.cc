// The writer functions of the exported interface. Each runs in the failure
// guard, which turns every failure, running out of memory included, into its
// failure result and keeps the failure's text.
#include <chrono>
#include <string>
#include <vector>

#include "api/failure_guard.h"
#include "api/record_handles.h"
#include "folderwell/pstw.h"
#include "messaging/pst_writer.h"
#include "records.h"

namespace {

using pst_writer::api::guarded;
using pst_writer::api::refuse;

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

constexpr const char* kNoWriter = "the writer handle is null";

}  // namespace

extern "C" {

FOLDERWELL_API pstw_writer pstw_create_writer(const char* output_path) {
  return guarded<pstw_writer>(nullptr, [&] {
    auto* writer = new pst_writer::PSTWriter(textOr(output_path, "out.pst"));
    return reinterpret_cast<pstw_writer>(writer);
  });
}

FOLDERWELL_API int pstw_close(pstw_writer writer) {
  if (writer == nullptr) return refuse(0, kNoWriter);
  return guarded(0, [&] {
    writerOf(writer)->close();
    return 1;
  });
}

FOLDERWELL_API void pstw_destroy_writer(pstw_writer writer) {
  // The destructor closes a writer that is still open and swallows failures.
  delete writerOf(writer);
}

FOLDERWELL_API uint64_t pstw_create_folder(pstw_writer writer, const char* name) {
  if (writer == nullptr) return refuse<uint64_t>(0, kNoWriter);
  return guarded<uint64_t>(0, [&] { return writerOf(writer)->createFolder(textOr(name, "")); });
}

FOLDERWELL_API uint64_t pstw_writer_add_message(pstw_writer writer, const char* folder_name,
                                                pstw_message message) {
  if (writer == nullptr) return refuse<uint64_t>(0, kNoWriter);
  const pst_writer::MessageRecord* record = pst_writer::api::messageOf(message);
  if (record == nullptr) {
    return refuse<uint64_t>(0, "the message handle is null or an event's");
  }
  return guarded<uint64_t>(
      0, [&] { return writerOf(writer)->addMessage(*record, textOr(folder_name, "Inbox")); });
}

FOLDERWELL_API uint64_t pstw_add_message_simple(pstw_writer writer, const char* folder_name,
                                                const char* subject, const char* body_plain) {
  if (writer == nullptr) return refuse<uint64_t>(0, kNoWriter);
  return guarded<uint64_t>(0, [&] {
    pst_writer::MessageRecord record;
    record.subject = textOr(subject, "");
    record.body_plain = textOr(body_plain, "");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    record.time =
        std::chrono::duration_cast<
            std::chrono::duration<int64_t, std::ratio<1, pst_writer::kTicksPerSecond>>>(now)
            .count();
    return writerOf(writer)->addMessage(record, textOr(folder_name, "Inbox"));
  });
}

FOLDERWELL_API uint64_t pstw_writer_add_event(pstw_writer writer, const char* folder_path,
                                              pstw_event event) {
  if (writer == nullptr) return refuse<uint64_t>(0, kNoWriter);
  const pst_writer::EventRecord* record = pst_writer::api::eventOf(event);
  if (record == nullptr) {
    return refuse<uint64_t>(0, "the event handle is null or a message's");
  }
  return guarded<uint64_t>(0, [&] {
    // A path without a folder name in it ("", "/", "//") means the
    // Calendar, as a null path does.
    std::vector<std::string> components = splitFolderPath(textOr(folder_path, ""));
    if (components.empty()) components.emplace_back("Calendar");
    return writerOf(writer)->addEvent(*record, components);
  });
}

}  // extern "C"
