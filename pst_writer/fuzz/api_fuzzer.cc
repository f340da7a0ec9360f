// libFuzzer target over the exported C interface: each input is a program of
// calls over all thirty pstw_ functions, with texts of every kind (invalid
// UTF-8, sizes at the heap-allocation and block edges, up to 1 MB), edge
// times, intervals, types and sizes, handles of the wrong kind, null handles,
// a second writer on the same file and closes in the middle. After every
// input the writer's close must return 1 and the file must pass the
// structural checker; any other outcome, and every sanitizer report, is a
// crash of the target.
//
// The input format (fuzz_program.h) is also what make-seeds writes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "folderwell/pstw.h"
#include "fuzz_program.h"
#include "pst_checker.h"

namespace {

std::string outputPath;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "api_fuzzer: %s\n", what);
  std::abort();
}

void checkFinishedFile() {
  const pst_checker::Report report = pst_checker::checkFile(outputPath);
  if (!report.ok()) {
    std::fprintf(stderr, "api_fuzzer: checker problems:\n%s\n", report.text().c_str());
    fail("the finished file does not pass the checker");
  }
}

// The records of one input, in slots that the program names.
struct Records {
  pstw_message messages[fuzz_program::kSlots] = {};
  pstw_event events[fuzz_program::kSlots] = {};

  ~Records() {
    for (pstw_message& m : messages) pstw_destroy_message(m);
    for (pstw_event& e : events) pstw_destroy_event(e);
  }
};

class Run {
 public:
  explicit Run(const uint8_t* data, size_t size) : in_(data, size) {}

  void execute() {
    writer_ = pstw_create_writer(outputPath.c_str());
    if (writer_ == nullptr) fail("pstw_create_writer refused a free file");
    open_ = true;
    for (unsigned ops = 0; !in_.empty() && ops < fuzz_program::kMaxOps; ++ops) step();
    if (pstw_close(writer_) != 1) fail("pstw_close did not return 1");
    pstw_destroy_writer(writer_);
    writer_ = nullptr;
    checkFinishedFile();
  }

 private:
  // A message handle: the slot's message, an event passed as a message, or null.
  pstw_message message() {
    const fuzz_program::Handle h = in_.handle();
    if (h.kind == fuzz_program::HandleKind::kNull) return nullptr;
    if (h.kind == fuzz_program::HandleKind::kOther) {
      return reinterpret_cast<pstw_message>(records_.events[h.slot]);
    }
    return records_.messages[h.slot];
  }

  pstw_event event() {
    const fuzz_program::Handle h = in_.handle();
    if (h.kind == fuzz_program::HandleKind::kNull) return nullptr;
    if (h.kind == fuzz_program::HandleKind::kOther) {
      return reinterpret_cast<pstw_event>(records_.messages[h.slot]);
    }
    return records_.events[h.slot];
  }

  // A text argument; the storage lives until the next call.
  const char* text(std::string& storage) {
    bool null = false;
    storage = in_.text(null, budget_);
    return null ? nullptr : storage.c_str();
  }

  void step() {
    using fuzz_program::Op;
    std::string a;
    std::string b;
    std::string c;
    switch (in_.op()) {
      case Op::kCreateWriter: {
        // A second writer on the file: refused while the first holds it.
        pstw_writer second = pstw_create_writer(outputPath.c_str());
        if (open_ && second != nullptr) fail("a second writer got a file that is held");
        if (second != nullptr) {
          // The first writer's file is finished; the new writer owns it now.
          pstw_destroy_writer(writer_);
          writer_ = second;
          open_ = true;
        }
        break;
      }
      case Op::kClose:
        if (pstw_close(writer_) != 1) fail("pstw_close in the middle did not return 1");
        if (open_) checkFinishedFile();
        open_ = false;
        break;
      case Op::kDestroyWriter:
        pstw_destroy_writer(writer_);
        writer_ = nullptr;
        checkFinishedFile();
        writer_ = pstw_create_writer(outputPath.c_str());
        if (writer_ == nullptr) fail("a destroyed writer kept its file");
        open_ = true;
        break;
      case Op::kCreateFolder: {
        const uint64_t id = pstw_create_folder(writer_, text(a));
        if (open_ && id == 0) fail("pstw_create_folder failed on an open writer");
        if (!open_ && id != 0) fail("pstw_create_folder succeeded after the close");
        break;
      }
      case Op::kAddMessage: {
        const char* folder = text(a);
        const uint64_t id = pstw_writer_add_message(writer_, folder, message());
        if (!open_ && id != 0) fail("pstw_writer_add_message succeeded after the close");
        break;
      }
      case Op::kAddMessageSimple: {
        const char* folder = text(a);
        const char* subject = text(b);
        const uint64_t id = pstw_add_message_simple(writer_, folder, subject, text(c));
        if (open_ && id == 0) fail("pstw_add_message_simple failed on an open writer");
        if (!open_ && id != 0) fail("pstw_add_message_simple succeeded after the close");
        break;
      }
      case Op::kAddEvent: {
        const char* path = text(a);
        const uint64_t id = pstw_writer_add_event(writer_, path, event());
        if (!open_ && id != 0) fail("pstw_writer_add_event succeeded after the close");
        break;
      }
      case Op::kCreateMessage: {
        const unsigned slot = in_.slot();
        pstw_destroy_message(records_.messages[slot]);
        records_.messages[slot] = pstw_create_message();
        break;
      }
      case Op::kDestroyMessage: {
        const unsigned slot = in_.slot();
        pstw_destroy_message(records_.messages[slot]);
        records_.messages[slot] = nullptr;
        break;
      }
      case Op::kMessageSubject: {
        pstw_message m = message();
        pstw_message_set_subject(m, text(a));
        break;
      }
      case Op::kMessageBodyPlain: {
        pstw_message m = message();
        pstw_message_set_body_plain(m, text(a));
        break;
      }
      case Op::kMessageBodyHtml: {
        pstw_message m = message();
        pstw_message_set_body_html(m, text(a));
        break;
      }
      case Op::kMessageSender: {
        pstw_message m = message();
        const char* name = text(a);
        pstw_message_set_sender(m, name, text(b));
        break;
      }
      case Op::kMessageTime: {
        pstw_message m = message();
        pstw_message_set_time(m, in_.time());
        break;
      }
      case Op::kMessageRecipient: {
        pstw_message m = message();
        const char* name = text(a);
        const char* address = text(b);
        pstw_message_add_recipient(m, name, address, in_.value());
        break;
      }
      case Op::kMessageAttachment: {
        pstw_message m = message();
        const char* name = text(a);
        const fuzz_program::Data d = in_.data(budget_);
        pstw_message_add_attachment(m, name, d.bytes, d.size);
        break;
      }
      case Op::kCreateEvent: {
        const unsigned slot = in_.slot();
        pstw_destroy_event(records_.events[slot]);
        records_.events[slot] = pstw_create_event();
        break;
      }
      case Op::kDestroyEvent: {
        const unsigned slot = in_.slot();
        pstw_destroy_event(records_.events[slot]);
        records_.events[slot] = nullptr;
        break;
      }
      case Op::kEventSubject: {
        pstw_event e = event();
        pstw_event_set_subject(e, text(a));
        break;
      }
      case Op::kEventBodyPlain: {
        pstw_event e = event();
        pstw_event_set_body_plain(e, text(a));
        break;
      }
      case Op::kEventLocation: {
        pstw_event e = event();
        pstw_event_set_location(e, text(a));
        break;
      }
      case Op::kEventStart: {
        pstw_event e = event();
        pstw_event_set_start_time(e, in_.time());
        break;
      }
      case Op::kEventEnd: {
        pstw_event e = event();
        pstw_event_set_end_time(e, in_.time());
        break;
      }
      case Op::kEventAllDay: {
        pstw_event e = event();
        pstw_event_set_all_day(e, in_.value());
        break;
      }
      case Op::kEventBusy: {
        pstw_event e = event();
        pstw_event_set_busy_status(e, in_.value());
        break;
      }
      case Op::kEventMeeting: {
        pstw_event e = event();
        pstw_event_set_meeting_status(e, in_.value());
        break;
      }
      case Op::kEventOrganizer: {
        pstw_event e = event();
        const char* name = text(a);
        pstw_event_set_organizer(e, name, text(b));
        break;
      }
      case Op::kEventAttendee: {
        pstw_event e = event();
        const char* name = text(a);
        const char* address = text(b);
        pstw_event_add_attendee(e, name, address, in_.value());
        break;
      }
      case Op::kEventDaily: {
        pstw_event e = event();
        pstw_event_set_recurrence_daily(e, in_.value());
        break;
      }
      case Op::kEventWeekly: {
        pstw_event e = event();
        const int32_t interval = in_.value();
        pstw_event_set_recurrence_weekly(e, interval, in_.value());
        break;
      }
    }
  }

  fuzz_program::Reader in_;
  Records records_;
  pstw_writer writer_ = nullptr;
  bool open_ = false;
  // Bytes that large texts and attachments may still take in this input.
  size_t budget_ = fuzz_program::kLargeBudget;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("FOLDERWELL_FUZZ_DIR");
  std::string dir = base != nullptr ? base : "/tmp";
  dir += "/folderwell-fuzz-" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  outputPath = dir + "/out.pst";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(data, size).execute();
  return 0;
}
