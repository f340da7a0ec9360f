// libFuzzer target over the exported C interface: each input is a program of
// calls over all thirty pstw_ functions, with texts of every kind (invalid
// UTF-8, sizes at the heap-allocation and block edges, up to 1 MB), edge
// times, intervals, types and sizes, handles of the wrong kind, null handles,
// a second writer on the same file and closes in the middle; a repeat
// operation makes the last call hundreds or thousands of times, so that
// inputs reach multi-block heaps, two-level subnode trees and tables of
// thousands of rows. After every
// input the writer's close must return 1 and the file must pass the
// structural checker. Along the way the records must hold only what the
// calendar can (recurrence intervals), an event must be added exactly when
// its duration fits, a message whenever the writer is open, and every
// attachment with its bytes must be kept. Any other outcome, and every
// sanitizer report, is a crash of the target.
//
// The input format (fuzz_program.h) is also what make-seeds writes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "api/record_handles.h"
#include "folderwell/pstw.h"
#include "fuzz_program.h"
#include "pst_checker.h"
#include "records.h"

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
  explicit Run(const uint8_t* data, size_t size) : data_(data), program_(data, size) {}

  void execute() {
    writer_ = pstw_create_writer(outputPath.c_str());
    if (writer_ == nullptr) fail("pstw_create_writer refused a free file");
    open_ = true;
    for (unsigned ops = 0; !program_.empty() && ops < fuzz_program::kMaxOps; ++ops) {
      next();
      checkEvents();
    }
    if (pstw_close(writer_) != 1) fail("pstw_close did not return 1");
    pstw_destroy_writer(writer_);
    writer_ = nullptr;
    checkFinishedFile();
  }

 private:
  // The next operation of the program: a call, or a repeat of the last call.
  void next() {
    const size_t start = program_.offset();
    const fuzz_program::Op op = program_.op();
    if (op == fuzz_program::Op::kRepeat) {
      repeat(program_.count());
      return;
    }
    call(op, program_);
    lastCall_ = {start, program_.offset()};
  }

  // Makes the last call count times more, each from its own argument bytes.
  void repeat(unsigned count) {
    using fuzz_program::Op;
    if (lastCall_.end == lastCall_.start) return;
    const Op op = static_cast<Op>(data_[lastCall_.start] % fuzz_program::kOpCount);
    if (op == Op::kCreateWriter || op == Op::kClose || op == Op::kDestroyWriter) {
      count = std::min(count, fuzz_program::kMaxFileRepeats);
    }
    count = std::min(count, repeatsLeft_);
    repeatsLeft_ -= count;
    for (unsigned i = 0; i < count; ++i) {
      fuzz_program::Reader arguments(data_ + lastCall_.start + 1,
                                     lastCall_.end - lastCall_.start - 1);
      call(op, arguments);
      checkEvents();
    }
  }

  void call(fuzz_program::Op op, fuzz_program::Reader& arguments) {
    in_ = &arguments;
    step(op);
    in_ = &program_;
  }

  // Takes what an add asks of the writer from the input's budgets; false
  // (and nothing taken) when it does not fit, and the add is not made.
  bool affordable(uint64_t bytes, uint64_t objects) {
    if (bytes > writeLeft_ || objects > objectsLeft_) return false;
    // What the items become in the file (texts twice over as UTF-16, the
    // recipients again in the display lines and the folder's rows) is
    // measured: every file is read whole by the checker.
    if (finishedFiles_ + fileSize() > fuzz_program::kFileBudget) return false;
    writeLeft_ -= bytes;
    objectsLeft_ -= objects;
    return true;
  }

  // A text goes into the file up to four times (an attachment's name as its
  // file name, long file name, display name and table cell; a recipient in
  // the table, the display line and the folder's row), each UTF-16.
  static constexpr uint64_t kTextCopies = 8;

  bool affordable(const pst_writer::MessageRecord* m) {
    if (m == nullptr) return true;
    uint64_t text = m->subject.size() + m->body_plain.size() + m->body_html.size() +
                    m->sender_name.size() + m->sender_address.size();
    uint64_t data = 0;
    for (const auto& r : m->recipients) text += r.name.size() + r.address.size();
    for (const auto& a : m->attachments) {
      text += a.filename.size();
      data += a.data.size();
    }
    return affordable(kTextCopies * text + data, 1 + m->recipients.size() + m->attachments.size());
  }

  bool affordable(const pst_writer::EventRecord* e) {
    if (e == nullptr) return true;
    uint64_t text = e->subject.size() + e->body_plain.size() + e->location.size() +
                    e->organizer_name.size() + e->organizer_address.size();
    for (const auto& a : e->attendees) text += a.name.size() + a.address.size();
    return affordable(kTextCopies * text, 1 + e->attendees.size());
  }

  static uint64_t fileSize() {
    struct stat st;
    return ::stat(outputPath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

  // A record handle of the kind asked for: the slot's record of that kind,
  // the record of the other kind passed in its place, or null.
  template <typename Handle>
  Handle record() {
    const fuzz_program::Handle h = in_->handle();
    if (h.kind == fuzz_program::HandleKind::kNull) return nullptr;
    const bool message = std::is_same_v<Handle, pstw_message>;
    const bool other = h.kind == fuzz_program::HandleKind::kOther;
    void* handle = message != other ? static_cast<void*>(records_.messages[h.slot])
                                    : static_cast<void*>(records_.events[h.slot]);
    return static_cast<Handle>(handle);
  }

  // Destroys the record in the slot the program names and puts a new one
  // there (or none, without a create function).
  template <typename Handle>
  void replace(Handle (&slots)[fuzz_program::kSlots], Handle (*create)(), void (*destroy)(Handle)) {
    Handle& slot = slots[in_->slot()];
    destroy(slot);
    slot = create != nullptr ? create() : nullptr;
  }

  // The record setters by their shapes: handle first, then the arguments.
  template <typename Handle>
  void setText(void (*set)(Handle, const char*)) {
    Handle h = record<Handle>();
    std::string t;
    set(h, text(t));
  }

  template <typename Handle>
  void setPerson(void (*set)(Handle, const char*, const char*)) {
    Handle h = record<Handle>();
    std::string name;
    std::string address;
    const char* n = text(name);
    set(h, n, text(address));
  }

  template <typename Handle>
  void addPerson(void (*add)(Handle, const char*, const char*, int32_t)) {
    Handle h = record<Handle>();
    std::string name;
    std::string address;
    const char* n = text(name);
    const char* ad = text(address);
    add(h, n, ad, in_->value());
  }

  template <typename Handle>
  void setTime(void (*set)(Handle, int64_t)) {
    Handle h = record<Handle>();
    set(h, in_->time());
  }

  template <typename Handle>
  void setValue(void (*set)(Handle, int32_t)) {
    Handle h = record<Handle>();
    set(h, in_->value());
  }

  // A text argument; the storage lives until the next call.
  const char* text(std::string& storage) {
    bool null = false;
    storage = in_->text(null, budget_);
    return null ? nullptr : storage.c_str();
  }

  void step(fuzz_program::Op op) {
    using fuzz_program::Op;
    std::string a;
    std::string b;
    std::string c;
    switch (op) {
      case Op::kCreateWriter: {
        // A second writer on the file: refused while the first holds it.
        pstw_writer second = pstw_create_writer(outputPath.c_str());
        if (open_ && second != nullptr) fail("a second writer got a file that is held");
        if (second != nullptr) {
          // The first writer's file is finished; the new writer owns it now.
          finishedFiles_ += fileSize();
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
        finishedFiles_ += fileSize();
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
        pstw_message m = record<pstw_message>();
        if (!affordable(pst_writer::api::messageOf(m))) break;
        const uint64_t id = pstw_writer_add_message(writer_, folder, m);
        if (!open_ && id != 0) fail("pstw_writer_add_message succeeded after the close");
        if (open_ && pst_writer::api::messageOf(m) != nullptr && id == 0) {
          fail("pstw_writer_add_message failed on an open writer");
        }
        break;
      }
      case Op::kAddMessageSimple: {
        const char* folder = text(a);
        const char* subject = text(b);
        const char* body = text(c);
        if (!affordable(kTextCopies * (a.size() + b.size() + c.size()), 1)) break;
        const uint64_t id = pstw_add_message_simple(writer_, folder, subject, body);
        if (open_ && id == 0) fail("pstw_add_message_simple failed on an open writer");
        if (!open_ && id != 0) fail("pstw_add_message_simple succeeded after the close");
        break;
      }
      case Op::kAddEvent: {
        const char* path = text(a);
        pstw_event e = record<pstw_event>();
        if (!affordable(pst_writer::api::eventOf(e))) break;
        const uint64_t id = pstw_writer_add_event(writer_, path, e);
        if (!open_ && id != 0) fail("pstw_writer_add_event succeeded after the close");
        const pst_writer::EventRecord* event = pst_writer::api::eventOf(e);
        if (open_ && event != nullptr && (id != 0) != durationFits(*event)) {
          fail(
              "pstw_writer_add_event: a duration that fits was refused, or one that does not "
              "was taken");
        }
        break;
      }
      case Op::kCreateMessage:
        replace(records_.messages, &pstw_create_message, &pstw_destroy_message);
        break;
      case Op::kDestroyMessage:
        replace<pstw_message>(records_.messages, nullptr, &pstw_destroy_message);
        break;
      case Op::kMessageSubject:
        setText(&pstw_message_set_subject);
        break;
      case Op::kMessageBodyPlain:
        setText(&pstw_message_set_body_plain);
        break;
      case Op::kMessageBodyHtml:
        setText(&pstw_message_set_body_html);
        break;
      case Op::kMessageSender:
        setPerson(&pstw_message_set_sender);
        break;
      case Op::kMessageTime:
        setTime(&pstw_message_set_time);
        break;
      case Op::kMessageRecipient:
        addPerson(&pstw_message_add_recipient);
        break;
      case Op::kMessageAttachment: {
        pstw_message m = record<pstw_message>();
        const char* name = text(a);
        const fuzz_program::Data d = in_->data(budget_);
        const pst_writer::MessageRecord* message = pst_writer::api::messageOf(m);
        const size_t before = message != nullptr ? message->attachments.size() : 0;
        pstw_message_add_attachment(m, name, d.bytes, d.size);
        // Every attachment with its bytes is kept, the empty ones included.
        const bool kept = d.bytes != nullptr || d.size == 0;
        if (message != nullptr && message->attachments.size() != before + (kept ? 1 : 0)) {
          fail("pstw_message_add_attachment lost or invented an attachment");
        }
        break;
      }
      case Op::kCreateEvent:
        replace(records_.events, &pstw_create_event, &pstw_destroy_event);
        break;
      case Op::kDestroyEvent:
        replace<pstw_event>(records_.events, nullptr, &pstw_destroy_event);
        break;
      case Op::kEventSubject:
        setText(&pstw_event_set_subject);
        break;
      case Op::kEventBodyPlain:
        setText(&pstw_event_set_body_plain);
        break;
      case Op::kEventLocation:
        setText(&pstw_event_set_location);
        break;
      case Op::kEventStart:
        setTime(&pstw_event_set_start_time);
        break;
      case Op::kEventEnd:
        setTime(&pstw_event_set_end_time);
        break;
      case Op::kEventAllDay:
        setValue(&pstw_event_set_all_day);
        break;
      case Op::kEventBusy:
        setValue(&pstw_event_set_busy_status);
        break;
      case Op::kEventMeeting:
        setValue(&pstw_event_set_meeting_status);
        break;
      case Op::kEventOrganizer:
        setPerson(&pstw_event_set_organizer);
        break;
      case Op::kEventAttendee:
        addPerson(&pstw_event_add_attendee);
        break;
      case Op::kEventDaily:
        setValue(&pstw_event_set_recurrence_daily);
        break;
      case Op::kEventWeekly: {
        pstw_event e = record<pstw_event>();
        const int32_t interval = in_->value();
        pstw_event_set_recurrence_weekly(e, interval, in_->value());
        break;
      }
      case Op::kRepeat:
        // A repeat is never the call that it repeats.
        break;
    }
  }

  // What every event record holds, whatever the calls: a recurrence the
  // calendar can hold.
  void checkEvents() const {
    for (pstw_event handle : records_.events) {
      const pst_writer::EventRecord* event = pst_writer::api::eventOf(handle);
      if (event == nullptr) continue;
      const uint32_t type = event->recurrence_type;
      const uint32_t interval = event->recurrence_interval;
      const bool sound =
          type == 0 ? interval == 1 : interval >= 1 && interval <= (type == 1 ? 999U : 99U);
      if (!sound || type > 2) fail("an event holds a recurrence the calendar cannot hold");
    }
  }

  // No longer than 2^31 - 1 minutes either way.
  static bool durationFits(const pst_writer::EventRecord& event) {
    const int64_t minutes = (event.end - event.start) / 600000000;
    return minutes >= -INT32_MAX && minutes <= INT32_MAX;
  }

  struct Range {
    size_t start = 0;
    size_t end = 0;
  };

  const uint8_t* data_;
  fuzz_program::Reader program_;
  // The reader of the call being made: the program, or a repeat's copy of
  // the last call's arguments.
  fuzz_program::Reader* in_ = &program_;
  // The bytes of the last call that was not a repeat: its operation first.
  Range lastCall_;
  unsigned repeatsLeft_ = fuzz_program::kMaxRepeatedCalls;
  uint64_t writeLeft_ = fuzz_program::kWriteBudget;
  uint64_t objectsLeft_ = fuzz_program::kObjectBudget;
  // Bytes of the files of this input that are finished.
  uint64_t finishedFiles_ = 0;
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
