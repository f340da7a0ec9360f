// The input format of the API fuzzer: a program of calls, one operation byte
// each followed by its arguments. Every argument is read from the input; a
// read past its end gives 0 bytes, so every input is a valid program.
//
//   operation   one byte, modulo kOpCount (the Op values below)
//   handle      one byte: bits 0-1 kind (0, 3 the record of the call's own
//               kind, 1 the record of the other kind, 2 null), bits 2-3 slot
//   slot        one byte, modulo kSlots
//   text        one byte k, then by k % 4:
//                 0 null
//                 1 a length byte n and n raw bytes (the text ends at a NUL)
//                 2 a size byte (kTextSizes) and a pattern byte (kPatterns):
//                   the pattern repeated to that many bytes
//                 3 a byte choosing one of kWords
//   time        one byte k: below 0x80 kTimes[k % count], else 8 raw bytes
//               (little-endian seconds)
//   value       one byte k: below 0x80 kValues[k % count], else 4 raw bytes
//   data        a size byte (kDataSizes) and a byte whose bit 0 set passes a
//               null data pointer
//   count       one byte k: below 0x80 kRepeatCounts[k % count], else 2 raw
//               bytes (little-endian)
//
// The operation kRepeat takes a count and makes the last call that was not
// itself a repeat that many times more, with the same argument bytes: an
// input of a few bytes fills a message with hundreds of attachments or
// thousands of recipients, a folder with thousands of mails. Repeated calls
// are bounded per input (kMaxRepeatedCalls), and the work that adding items
// asks of the writer is bounded too (kWriteBudget, kObjectBudget,
// kFileBudget), so that
// each input runs in bounded time and memory.
//
// make-seeds writes the seed corpus in this format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "folderwell/pstw.h"

namespace fuzz_program {

inline constexpr unsigned kSlots = 4;
inline constexpr unsigned kMaxOps = 160;
// Large texts and attachments of one input together, beyond which the
// sizes tables give way to short texts: keeps one input's memory bounded.
inline constexpr size_t kLargeBudget = 3u << 20;
// Calls that the repeats of one input make, in all.
inline constexpr unsigned kMaxRepeatedCalls = 12000;
// Repeats of a call that finishes a file (close, destroy, a second writer):
// each one checks the whole file.
inline constexpr unsigned kMaxFileRepeats = 3;
// What the items added by one input may hold together: bytes of texts and
// attachments, and objects (items, recipients, attendees, attachments); and
// the bytes of the files that it writes, as far as they have reached the
// disk. An add past any of them is not made.
inline constexpr uint64_t kWriteBudget = uint64_t{48} << 20;
inline constexpr uint64_t kObjectBudget = 40000;
inline constexpr uint64_t kFileBudget = uint64_t{48} << 20;

enum class Op : uint8_t {
  kCreateWriter,
  kClose,
  kDestroyWriter,
  kCreateFolder,
  kAddMessage,
  kAddMessageSimple,
  kAddEvent,
  kCreateMessage,
  kDestroyMessage,
  kMessageSubject,
  kMessageBodyPlain,
  kMessageBodyHtml,
  kMessageSender,
  kMessageTime,
  kMessageRecipient,
  kMessageAttachment,
  kCreateEvent,
  kDestroyEvent,
  kEventSubject,
  kEventBodyPlain,
  kEventLocation,
  kEventStart,
  kEventEnd,
  kEventAllDay,
  kEventBusy,
  kEventMeeting,
  kEventOrganizer,
  kEventAttendee,
  kEventDaily,
  kEventWeekly,
  kRepeat,
};
inline constexpr unsigned kOpCount = 31;

enum class HandleKind { kOwn, kOther, kNull };

struct Handle {
  HandleKind kind = HandleKind::kOwn;
  unsigned slot = 0;
};

struct Data {
  const void* bytes = nullptr;
  uint64_t size = 0;
};

// Sizes of texts in bytes: around the largest heap allocation (3580 bytes,
// 1790 UTF-16 units), a data block (8176 bytes, 4088 units), a heap block's
// worth of allocations and up to 1 MB.
inline constexpr size_t kTextSizes[] = {
    0,    1,    2,    3,    4,    5,    7,    8,    255,   256,   1789,  1790,   1791,    3579,
    3580, 3581, 4087, 4088, 4089, 8175, 8176, 8177, 16352, 65535, 65536, 262144, 1 << 20,
};
// Byte sizes of attachments: the same edges as raw bytes, and up to 1 MB.
inline constexpr size_t kDataSizes[] = {
    0, 1, 2, 4, 255, 3579, 3580, 3581, 8175, 8176, 8177, 8192, 16351, 16352, 16353, 65536, 1 << 20,
};
// Patterns that texts repeat: ASCII, invalid and truncated UTF-8, two-,
// three- and four-byte sequences, an encoded surrogate, an overlong form.
inline constexpr const char* kPatterns[] = {
    "a",
    "\xff",
    "\xc3",
    "\xc3\xa9",
    "\xe2\x82\xac",
    "\xf0\x9f\x98\x80",
    "\xed\xa0\x80",
    "\xc0\xaf",
    "\xf4\x90\x80\x80",
    "/",
    "\\",
    "a/b",
    "\x80",
    " ",
};
// Words that folder names and paths are made of.
inline constexpr const char* kWords[] = {
    "",         "/",          "//",     "///",           "Inbox",  "Calendar",
    "Drafts",   "A/B",        "/A//B/", "Work/Meetings", "Root",   "Unnamed Folder",
    "\xff\xfe", "Sent Items", "a\\b",   "Deleted Items", "Outbox", "Calendar/",
};
// Times in seconds: the ends of what a FILETIME holds and one past them,
// the extremes of 64 bits, 32-bit edges and durations of 2^31 minutes.
inline constexpr int64_t kTimes[] = {
    0,
    1,
    -1,
    59,
    60,
    5400,
    1700000000,
    PSTW_TIME_MIN,
    PSTW_TIME_MIN - 1,
    PSTW_TIME_MAX,
    PSTW_TIME_MAX + 1,
    INT64_MIN,
    INT64_MAX,
    INT64_C(2147483647),
    INT64_C(-2147483648),
    INT64_C(128849018820),  // (2^31 - 1) minutes
    INT64_C(128849018880),  // 2^31 minutes
    INT64_C(-128849018880),
    INT64_C(4102444800),  // 2100-01-01
};
// Repeat counts: around the entries of one subnode block (340), the BIDs of
// one XBLOCK (1021), the allocations of one heap block (2047) and beyond; and
// around the edges of a folder's contents table, which close writes while it
// makes it: its rows in one heap allocation (275), one row-index leaf (447),
// one data block of rows (628), two leaves a heap block (894), heap block 8
// (7,152).
inline constexpr unsigned kRepeatCounts[] = {
    1,    2,    3,    7,    8,    63,   64,   255,  256,  275,  276,  337,
    338,  339,  340,  341,  447,  448,  628,  629,  682,  894,  895,  1020,
    1021, 1022, 2046, 2047, 2048, 2049, 4095, 4096, 5000, 7152, 7153, 10000,
};
// Integers for types, statuses, flags, intervals and weekday masks.
inline constexpr int32_t kValues[] = {
    0,       1,          2,       3,         4,         5,    7,     -1,
    -5,      99,         100,     999,       1000,      0x7F, 0x80,  1 << 27,
    2 << 27, -(1 << 27), 2982617, INT32_MAX, INT32_MIN, 1440, 10080, 0x2A,
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }

  // Where the next byte is read from.
  size_t offset() const { return at_; }

  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

  Op op() { return static_cast<Op>(byte() % kOpCount); }

  unsigned slot() { return byte() % kSlots; }

  Handle handle() {
    const uint8_t b = byte();
    Handle h;
    h.slot = (b >> 2) % kSlots;
    switch (b & 3) {
      case 1:
        h.kind = HandleKind::kOther;
        break;
      case 2:
        h.kind = HandleKind::kNull;
        break;
      default:
        h.kind = HandleKind::kOwn;
        break;
    }
    return h;
  }

  std::string text(bool& null, size_t& budget) {
    null = false;
    const uint8_t k = byte();
    switch (k % 4) {
      case 0:
        null = true;
        return {};
      case 1: {
        const size_t n = byte();
        std::string raw;
        for (size_t i = 0; i < n && !empty(); ++i) raw.push_back(static_cast<char>(byte()));
        return std::string(raw.c_str());  // a C text ends at its first NUL
      }
      case 2: {
        size_t size = pick(kTextSizes, byte());
        const char* pattern = pick(kPatterns, byte());
        if (size > 256) takeLarge(size, budget);
        std::string out;
        out.reserve(size);
        const size_t n = std::strlen(pattern);
        while (out.size() < size) out.append(pattern, std::min(n, size - out.size()));
        return out;
      }
      default:
        return pick(kWords, byte());
    }
  }

  int64_t time() {
    const uint8_t k = byte();
    return k < 0x80 ? pick(kTimes, k) : static_cast<int64_t>(little(8));
  }

  unsigned count() {
    const uint8_t k = byte();
    return k < 0x80 ? pick(kRepeatCounts, k) : static_cast<unsigned>(little(2));
  }

  int32_t value() {
    const uint8_t k = byte();
    return k < 0x80 ? pick(kValues, k) : static_cast<int32_t>(static_cast<uint32_t>(little(4)));
  }

  Data data(size_t& budget) {
    size_t size = pick(kDataSizes, byte());
    const bool null = (byte() & 1) != 0;
    if (size > 256) takeLarge(size, budget);
    static const std::string bytes = patternBytes(kDataSizes[std::size(kDataSizes) - 1]);
    return Data{null ? nullptr : bytes.data(), size};
  }

 private:
  // A large size is taken from the budget, or, where the budget has no room
  // for it, becomes 256 bytes, which take nothing.
  static void takeLarge(size_t& size, size_t& budget) {
    if (size > budget) {
      size = 256;
    } else {
      budget -= size;
    }
  }

  template <typename T, size_t N>
  static T pick(const T (&table)[N], uint8_t k) {
    return table[k % N];
  }

  // count bytes of the input as a little-endian number.
  uint64_t little(int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
    return v;
  }

  static std::string patternBytes(size_t size) {
    std::string out(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : out) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return out;
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz_program
