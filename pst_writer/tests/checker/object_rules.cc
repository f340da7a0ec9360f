// What the objects hold, held to what Outlook writes and readers rely on:
// - the name-to-ID map's GUID, entry and string streams are never empty
//   (readers take an empty value, HNID 0, for a reference into a subnode);
// - a message's subject starts with the prefix header, U+0001 and then the
//   prefix length plus one (readers strip two characters from a subject
//   that does not, and so lose its first letters);
// - a folder's container class is that of its first item (IPF.Appointment
//   for an appointment, IPF.Note for anything else), and a default mail
//   folder is IPF.Note whatever it holds. A folder without a class, or one
//   that holds nothing and is no default folder, is held to nothing here.
#include <string>

#include "format.h"
#include "walker.h"

namespace pst_checker {
namespace {

constexpr uint32_t kNidNameToIdMap = 0x61;
constexpr uint32_t kNidTypeFolder = 0x02;
constexpr uint32_t kNidTypeMessage = 0x04;
constexpr uint16_t kIdMessageClass = 0x001A;
constexpr uint16_t kIdSubject = 0x0037;
constexpr uint16_t kIdContainerClass = 0x3613;
constexpr uint16_t kTypeString = 0x001F;

const PcValue* findValue(const std::vector<PcValue>& values, uint16_t id) {
  for (const PcValue& v : values) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

uint16_t unit(const PcValue& v, size_t i) { return rd16(v.data + 2 * i); }

// An ASCII string property (a class name); non-ASCII units as '?'.
std::string asciiValue(const PcValue* v) {
  std::string out;
  if (v == nullptr || v->type != kTypeString || v->data == nullptr) return out;
  for (size_t i = 0; i + 1 < v->size; i += 2) {
    const uint16_t c = rd16(v->data + i);
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

bool isDefaultMailFolder(uint32_t nid) {
  // Inbox, Outbox, Sent Items, Deleted Items, Drafts.
  return nid >= 0x202 && nid <= 0x302 && (nid - 0x202) % 0x40 == 0;
}

}  // namespace

void Walker::checkObject(uint32_t nid, const std::string& ctx, const std::vector<PcValue>& values) {
  if (currentNode_ == nullptr || currentNode_->nid != nid) return;
  if (nid == kNidNameToIdMap) {
    static const std::pair<uint16_t, const char*> kStreams[] = {
        {0x0002, "GUID"}, {0x0003, "entry"}, {0x0004, "string"}};
    for (const auto& [id, what] : kStreams) {
      const PcValue* v = findValue(values, id);
      if (v == nullptr) {
        problem(ctx + ": name-to-ID map has no " + what + " stream");
      } else if (v->hnid == 0) {
        problem(ctx + ": name-to-ID map's " + what +
                " stream is empty (HNID 0), which Outlook never writes and readers take for a "
                "reference into a subnode");
      }
    }
    return;
  }
  const uint32_t type = nid & 0x1F;
  if (type == kNidTypeFolder) {
    const PcValue* cls = findValue(values, kIdContainerClass);
    folderClasses_[nid] = cls == nullptr ? std::string() : asciiValue(cls);
    return;
  }
  if (type != kNidTypeMessage) return;
  firstItemClasses_.emplace(currentNode_->nidParent,
                            asciiValue(findValue(values, kIdMessageClass)));
  const PcValue* subject = findValue(values, kIdSubject);
  if (subject == nullptr || subject->type != kTypeString) return;
  if (subject->hnid == 0) {
    problem(ctx + ": empty subject (HNID 0): Outlook leaves the property out");
    return;
  }
  if (subject->data == nullptr) return;  // in a subnode
  const size_t units = subject->size / 2;
  if (subject->size % 2 != 0 || units < 2 || unit(*subject, 0) != 0x0001) {
    problem(ctx + ": subject without the prefix header (U+0001, then the prefix length plus one)");
    return;
  }
  const uint16_t prefix = unit(*subject, 1);
  if (prefix == 0 || prefix > units - 1) {
    problem(ctx + ": subject's prefix header gives a prefix of " + std::to_string(prefix - 1) +
            " characters in a subject of " + std::to_string(units - 2));
  }
}

void Walker::checkFolderClasses() {
  for (const auto& [nid, cls] : folderClasses_) {
    const std::string ctx = "node " + hex(nid);
    const auto first = firstItemClasses_.find(nid);
    std::string want;
    if (isDefaultMailFolder(nid)) {
      want = "IPF.Note";
    } else if (first != firstItemClasses_.end()) {
      want = first->second.rfind("IPM.Appointment", 0) == 0 ? "IPF.Appointment" : "IPF.Note";
    }
    if (!cls.empty() && !want.empty() && cls != want) {
      problem(ctx + ": folder of class " + cls + ", expected " + want +
              (isDefaultMailFolder(nid) ? " (a default mail folder)"
                                        : " (the class of its first item, " + first->second + ")"));
    }
  }
}

}  // namespace pst_checker
