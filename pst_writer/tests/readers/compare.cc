#include "compare.h"

#include <algorithm>
#include <ctime>
#include <map>

namespace reader_test {

namespace {

std::string pffTime(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%b %d, %Y %H:%M:%S", &tm);
  return std::string(buf) + ".000000000 UTC";
}

std::string icalTime(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string millis(int64_t seconds) { return std::to_string(seconds * 1000); }

std::string fieldOf(const RecoveredItem& item, const std::string& name) {
  const auto it = item.fields.find(name);
  return it == item.fields.end() ? std::string() : it->second;
}

// The first tag in the subject, else in the plain body, else (for events,
// whose body pffexport leaves out) in the location.
std::string keyOf(const std::string& subject, const std::string& plain,
                  const std::string& location) {
  for (const std::string* text : {&subject, &plain, &location}) {
    const std::string tag = tagIn(*text);
    if (!tag.empty()) return tag;
  }
  return {};
}

using ByKey = std::map<std::string, const RecoveredItem*>;

ByKey byKey(const Recovered& r) {
  ByKey out;
  for (const RecoveredItem& item : r.items) {
    std::string location;
    for (const char* name : {"Location", "LOCATION", "location"}) {
      if (location.empty()) location = fieldOf(item, name);
    }
    out[keyOf(item.subject, item.plain, location)] = &item;
  }
  return out;
}

const RecoveredItem* find(const ByKey& items, const std::string& key) {
  const auto it = items.find(key);
  return it == items.end() ? nullptr : it->second;
}

struct Found {
  const RecoveredItem* pff;
  const RecoveredItem* readpst;
  const RecoveredItem* js;
};

// Whether every reader found the item; else which ones lost it.
::testing::AssertionResult everyReaderFound(const Found& found) {
  std::string lost;
  if (found.pff == nullptr) lost += " pffexport";
  if (found.readpst == nullptr) lost += " readpst";
  if (found.js == nullptr) lost += " pst-extractor";
  if (lost.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "lost by" << lost;
}

// The subject, exact from each reader (pffexport: as samePffText allows).
void compareSubject(const Found& found, const std::string& subject) {
  EXPECT_TRUE(samePffText(found.pff->subject, subject)) << "pffexport";
  EXPECT_TRUE(sameText(found.readpst->subject, subject)) << "readpst";
  EXPECT_TRUE(sameText(found.js->subject, subject)) << "pst-extractor";
}

std::string pffRecipientType(int type) { return type == 2 ? "CC" : type == 3 ? "BCC" : "To"; }

// pffNames: names compared as samePffText compares texts.
void compareAttachments(const char* reader, const RecoveredItem& item,
                        const std::vector<ExpectedAttachment>& expected, bool pffNames = false) {
  ASSERT_EQ(item.attachments.size(), expected.size()) << reader;
  // An attachment without a name comes back under the name its reader gives
  // it ("attach1", "Attachment.txt"): one that none of the others has.
  const auto unnamed = [&] {
    return std::find_if(item.attachments.begin(), item.attachments.end(), [&](const auto& entry) {
      return std::none_of(expected.begin(), expected.end(), [&](const ExpectedAttachment& other) {
        return !other.name.empty() && other.name == entry.first;
      });
    });
  };
  for (const ExpectedAttachment& a : expected) {
    auto it = a.name.empty() ? unnamed() : item.attachments.find(a.name);
    if (it == item.attachments.end() && pffNames) {
      it = std::find_if(item.attachments.begin(), item.attachments.end(),
                        [&](const auto& entry) { return samePffText(entry.first, a.name); });
    }
    ASSERT_NE(it, item.attachments.end()) << reader << " lost attachment \"" << a.name << "\"";
    EXPECT_TRUE(sameText(it->second, a.data)) << reader << ": " << a.name;
  }
}

void compareMessage(const ExpectedMessage& m, const Found& found, bool detailed) {
  SCOPED_TRACE(m.subject.empty() ? m.plain.substr(0, 40) : m.subject);
  ASSERT_TRUE(everyReaderFound(found)) << "the message";
  const RecoveredItem& pff = *found.pff;
  const RecoveredItem& rp = *found.readpst;
  const RecoveredItem& js = *found.js;
  EXPECT_FALSE(pff.isEvent);
  EXPECT_FALSE(js.isEvent);
  if (m.folder.find('/') == std::string::npos) {
    EXPECT_TRUE(samePffText(pff.folder, m.folder));
    EXPECT_EQ(rp.folder, m.folder);
  }
  EXPECT_EQ(js.folder, m.folder);
  EXPECT_EQ(fieldOf(js, "message class"), "IPM.Note");
  compareSubject(found, m.subject);
  EXPECT_TRUE(samePffText(pff.plain, m.plain)) << "pffexport";
  EXPECT_TRUE(sameText(rp.plain, m.plain)) << "readpst";
  EXPECT_TRUE(sameText(js.plain, m.plain)) << "pst-extractor";
  if (!m.html.empty()) {
    EXPECT_TRUE(samePffText(pff.html, m.html)) << "pffexport";
    EXPECT_TRUE(sameText(rp.html, m.html)) << "readpst";
    EXPECT_TRUE(sameText(js.html, m.html)) << "pst-extractor";
  }
  // pffexport leaves out a field whose value is empty.
  EXPECT_EQ(fieldOf(pff, "Sender name"), m.senderName);
  EXPECT_EQ(fieldOf(pff, "Sender email address"), m.senderAddress);
  EXPECT_EQ(fieldOf(js, "sender name"), m.senderName);
  EXPECT_EQ(fieldOf(js, "sender address"), m.senderAddress);
  EXPECT_EQ(fieldOf(pff, "Client submit time"), pffTime(m.time));
  EXPECT_EQ(fieldOf(pff, "Delivery time"), pffTime(m.time));
  EXPECT_EQ(fieldOf(js, "submit time"), millis(m.time));
  EXPECT_EQ(fieldOf(js, "delivery time"), millis(m.time));
  ASSERT_EQ(pff.recipients.size(), m.recipients.size());
  ASSERT_EQ(js.recipients.size(), m.recipients.size());
  for (size_t i = 0; i < m.recipients.size(); ++i) {
    const ExpectedRecipient& r = m.recipients[i];
    EXPECT_EQ(pff.recipients[i].name, r.name);
    EXPECT_EQ(pff.recipients[i].address, r.address);
    EXPECT_EQ(pff.recipients[i].type, pffRecipientType(r.type));
    EXPECT_EQ(js.recipients[i].name, r.name);
    EXPECT_EQ(js.recipients[i].address, r.address);
    EXPECT_EQ(js.recipients[i].type, std::to_string(r.type));
  }
  if (detailed) {
    const char* headers[] = {"to", "cc", "x-libpst-forensic-bcc"};
    for (const ExpectedRecipient& r : m.recipients) {
      const auto it = rp.fields.find(headers[(r.type >= 1 && r.type <= 3) ? r.type - 1 : 0]);
      ASSERT_NE(it, rp.fields.end()) << "readpst lost recipient " << r.name;
      EXPECT_NE(it->second.find(r.name), std::string::npos) << it->second;
    }
  }
  compareAttachments("pffexport", pff, m.attachments, true);
  compareAttachments("pst-extractor", js, m.attachments);
  // readpst leaves out attachments without bytes.
  std::vector<ExpectedAttachment> withBytes;
  for (const ExpectedAttachment& a : m.attachments) {
    if (!a.data.empty()) withBytes.push_back(a);
  }
  compareAttachments("readpst", rp, withBytes);
}

void compareEvent(const ExpectedEvent& e, const Found& found) {
  SCOPED_TRACE(e.subject.empty() ? e.body.substr(0, 40) : e.subject);
  ASSERT_TRUE(everyReaderFound(found)) << "the event";
  const RecoveredItem& pff = *found.pff;
  const RecoveredItem& rp = *found.readpst;
  const RecoveredItem& js = *found.js;
  EXPECT_TRUE(pff.isEvent);
  EXPECT_TRUE(rp.isEvent);
  EXPECT_TRUE(js.isEvent);
  const std::string leaf = e.path.substr(e.path.rfind('/') + 1);
  EXPECT_EQ(pff.folder, leaf);
  EXPECT_EQ(rp.folder, leaf);
  EXPECT_EQ(js.folder, leaf);
  compareSubject(found, e.subject);
  EXPECT_TRUE(sameText(js.plain, e.body)) << "pst-extractor";
  EXPECT_EQ(fieldOf(pff, "Start time"), pffTime(e.start));
  EXPECT_EQ(fieldOf(pff, "End time"), pffTime(e.end));
  EXPECT_EQ(fieldOf(js, "start"), millis(e.start));
  EXPECT_EQ(fieldOf(js, "end"), millis(e.end));
  const int64_t minutes = (e.end - e.start) / 60;
  EXPECT_EQ(fieldOf(pff, "Duration"),
            std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"));
  EXPECT_EQ(fieldOf(js, "location"), e.location);
  if (!e.location.empty()) {
    EXPECT_EQ(fieldOf(pff, "Location"), e.location);
    EXPECT_EQ(fieldOf(rp, "LOCATION"), e.location);
  }
  EXPECT_EQ(fieldOf(rp, "DTSTART;VALUE=DATE-TIME"), icalTime(e.start));
  EXPECT_EQ(fieldOf(rp, "DTEND;VALUE=DATE-TIME"), icalTime(e.end));
  EXPECT_EQ(fieldOf(js, "recurring"), e.recurrence != 0 ? "yes" : "no");
  if (e.recurrence != 0) {
    ASSERT_EQ(rp.fields.count("RRULE"), 1u) << "readpst found no recurrence";
    const std::string& rule = rp.fields.at("RRULE");
    EXPECT_NE(rule.find(e.recurrence == 1 ? "FREQ=DAILY" : "FREQ=WEEKLY"), std::string::npos)
        << rule;
    if (e.interval > 1) {
      EXPECT_NE(rule.find("INTERVAL=" + std::to_string(e.interval)), std::string::npos) << rule;
    }
  } else {
    EXPECT_EQ(rp.fields.count("RRULE"), 0u);
  }
  ASSERT_EQ(pff.recipients.size(), e.attendees.size());
  ASSERT_EQ(js.recipients.size(), e.attendees.size());
  for (size_t i = 0; i < e.attendees.size(); ++i) {
    EXPECT_EQ(pff.recipients[i].name, e.attendees[i].name);
    EXPECT_EQ(pff.recipients[i].address, e.attendees[i].address);
    EXPECT_EQ(js.recipients[i].name, e.attendees[i].name);
    EXPECT_EQ(js.recipients[i].address, e.attendees[i].address);
  }
}

}  // namespace

std::string tagIn(const std::string& text) {
  const size_t open = text.find('[');
  const size_t close = open == std::string::npos ? open : text.find(']', open);
  return close == std::string::npos ? std::string() : text.substr(open, close - open + 1);
}

::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << "lengths " << actual.size() << " and " << expected.size() << ", first difference at "
         << at << ": got \"" << actual.substr(at, 40) << "\", expected \""
         << expected.substr(at, 40) << "\"";
}

::testing::AssertionResult samePffText(const std::string& actual, const std::string& expected) {
  if (actual.size() == expected.size()) {
    bool same = true;
    for (size_t i = 0; i < expected.size() && same; ++i) {
      if (static_cast<unsigned char>(expected[i]) >= 0xF0 && i + 3 < expected.size() &&
          static_cast<unsigned char>(actual[i]) >= 0xF0) {
        i += 3;
        continue;
      }
      same = actual[i] == expected[i];
    }
    if (same) return ::testing::AssertionSuccess();
  }
  return sameText(actual, expected);
}

void compareCorpus(const Corpus& corpus, const Readings& readings, bool detailed) {
  const size_t items = corpus.messages.size() + corpus.events.size();
  EXPECT_EQ(readings.pff.items.size(), items) << "pffexport";
  EXPECT_EQ(readings.readpst.items.size(), items) << "readpst";
  EXPECT_EQ(readings.js.items.size(), items) << "pst-extractor";
  const ByKey pff = byKey(readings.pff);
  const ByKey readpst = byKey(readings.readpst);
  const ByKey js = byKey(readings.js);
  const auto found = [&](const std::string& key) {
    return Found{find(pff, key), find(readpst, key), find(js, key)};
  };
  for (const ExpectedMessage& m : corpus.messages) {
    compareMessage(m, found(keyOf(m.subject, m.plain, {})), detailed);
  }
  for (const ExpectedEvent& e : corpus.events) {
    compareEvent(e, found(keyOf(e.subject, e.body, e.location)));
  }
}

}  // namespace reader_test
