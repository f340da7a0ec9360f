// The checker's rules for what the objects hold, each shown by a small file
// of property contexts that breaks it or keeps it: the name-to-ID map's
// streams are never empty, a subject carries the prefix header, and a
// folder's class is that of its first item (a default mail folder's is
// IPF.Note).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ltp/property_context.h"
#include "ltp/utf16.h"
#include "ndb/data_tree.h"
#include "ndb/ids.h"
#include "pst_checker.h"
#include "test_pst.h"

namespace pst_writer::ndb {
namespace {

using Bytes = std::vector<uint8_t>;

struct Object {
  uint32_t nid;
  uint32_t parent;
  PropertyBag bag;
};

Bytes subject(const std::string& text) {
  const Bytes units = utf8ToUtf16(text);
  Bytes out{0x01, 0x00, 0x01, 0x00};
  out.insert(out.end(), units.begin(), units.end());
  return out;
}

PropertyBag nameMap(bool guids, const Bytes& strings) {
  PropertyBag bag;
  if (guids) bag.setBytes(0x00020102, Bytes(16, 7));
  bag.setBytes(0x00030102, Bytes{0, 0, 0, 0, 5, 0, 0, 0});
  bag.setBytes(0x00040102, strings);
  return bag;
}

PropertyBag message(const char* cls, const Bytes* subjectBytes = nullptr) {
  PropertyBag bag;
  bag.setString(0x001A001F, cls);
  if (subjectBytes != nullptr) bag.setBytes(0x0037001F, *subjectBytes);
  return bag;
}

PropertyBag folder(const char* cls) {
  PropertyBag bag;
  bag.setString(0x3001001F, "F");
  bag.setString(0x3613001F, cls);
  return bag;
}

constexpr uint32_t kFolder = makeNid(0x400, kNidTypeNormalFolder);
constexpr uint32_t kFirst = makeNid(0x400, kNidTypeNormalMessage);
constexpr uint32_t kSecond = makeNid(0x401, kNidTypeNormalMessage);

struct Case {
  const char* name;
  std::vector<Object> objects;
  const char* expect;  // a problem the checker must report; null: none
};

pst_checker::Report checkObjects(const Case& c, size_t index) {
  testing::TestPst pst("object_rules_" + std::to_string(index) + ".pst");
  for (const Object& o : c.objects) {
    const Bytes image = buildPropertyContext(o.bag).serialize();
    pst.db.updateNode(
        {o.nid, writeDataTree(image, false, pst.allocator, pst.file, pst.db), 0, o.parent});
  }
  pst.finish();
  return pst_checker::checkFile(pst.path());
}

bool mentions(const pst_checker::Report& r, const std::string& what) {
  for (const auto& p : r.problems) {
    if (p.find(what) != std::string::npos) return true;
  }
  return false;
}

TEST(ObjectRules, EachBrokenRuleIsReportedAndOutlooksObjectsPass) {
  const Bytes strings{16, 0, 0, 0, 'K', 0, 'e', 0, 'y', 0, 's', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes hello = subject("مرحبا");
  const Bytes given = subject("\x01\x05RE: x");
  const Bytes bare = utf8ToUtf16("مرحبا");
  Bytes longPrefix = subject("Hi");
  longPrefix[2] = 9;  // a prefix of 8 characters in a subject of 2
  const Bytes empty;
  const std::vector<Case> cases = {
      {"a name map with its three streams",
       {{kNidNameToIdMap, 0, nameMap(true, strings)}},
       nullptr},
      {"an empty string stream",
       {{kNidNameToIdMap, 0, nameMap(true, {})}},
       "string stream is empty (HNID 0)"},
      {"no GUID stream", {{kNidNameToIdMap, 0, nameMap(false, strings)}}, "has no GUID stream"},
      {"subjects with the prefix header",
       {{kFolder, 0, folder("IPF.Note")},
        {kFirst, kFolder, message("IPM.Note", &hello)},
        {kSecond, kFolder, message("IPM.Note", &given)}},
       nullptr},
      {"a subject without the header",
       {{kFolder, 0, folder("IPF.Note")}, {kFirst, kFolder, message("IPM.Note", &bare)}},
       "subject without the prefix header"},
      {"a prefix longer than the subject",
       {{kFolder, 0, folder("IPF.Note")}, {kFirst, kFolder, message("IPM.Note", &longPrefix)}},
       "prefix of 8 characters in a subject of 2"},
      {"an empty subject",
       {{kFolder, 0, folder("IPF.Note")}, {kFirst, kFolder, message("IPM.Note", &empty)}},
       "empty subject"},
      {"a calendar whose first item is an appointment, then a mail",
       {{kFolder, 0, folder("IPF.Appointment")},
        {kFirst, kFolder, message("IPM.Appointment")},
        {kSecond, kFolder, message("IPM.Note")}},
       nullptr},
      {"a mail folder that an appointment made a calendar",
       {{kFolder, 0, folder("IPF.Appointment")},
        {kFirst, kFolder, message("IPM.Note")},
        {kSecond, kFolder, message("IPM.Appointment")}},
       "folder of class IPF.Appointment, expected IPF.Note (the class of its first item, "
       "IPM.Note)"},
      {"a calendar shown as mail",
       {{kFolder, 0, folder("IPF.Note")}, {kFirst, kFolder, message("IPM.Appointment")}},
       "expected IPF.Appointment"},
      {"an Inbox made a calendar",
       {{kNidInbox, 0, folder("IPF.Appointment")}, {kFirst, kNidInbox, message("IPM.Appointment")}},
       "expected IPF.Note (a default mail folder)"},
      {"an empty folder of any class", {{kFolder, 0, folder("IPF.Appointment")}}, nullptr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const pst_checker::Report report = checkObjects(c, i);
    if (c.expect == nullptr) {
      EXPECT_TRUE(report.ok()) << report.text();
    } else {
      EXPECT_TRUE(mentions(report, c.expect)) << report.text();
    }
  }
}

}  // namespace
}  // namespace pst_writer::ndb
