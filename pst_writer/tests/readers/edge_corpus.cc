#include "edge_corpus.h"

namespace reader_test {

namespace {

constexpr int64_t kTime = 1700000000;

// A name of the given length in UTF-16 units, made of unit, which takes
// unitLength units, and ending in ".bin" where it has room.
std::string nameOfLength(int units, const std::string& unit, int unitLength) {
  const int suffix = units >= 8 ? 4 : 0;
  std::string name;
  int length = 0;
  int index = 0;
  while (length + unitLength <= units - suffix) {
    // ASCII names vary their letters, so that no two lengths share a prefix.
    name += unitLength == 1 && unit.size() == 1
                ? std::string(1, static_cast<char>('a' + index % 26))
                : unit;
    length += unitLength;
    ++index;
  }
  while (length < units - suffix) {
    name += "x";
    ++length;
  }
  return suffix != 0 ? name + ".bin" : name;
}

ExpectedMessage attachmentMessage(const std::string& tag, const std::string& name, size_t size) {
  ExpectedMessage m;
  m.folder = "Attachments";
  m.subject = "[" + tag + "] " + std::to_string(name.size()) + " name bytes, " +
              std::to_string(size) + " data bytes";
  m.plain = "one attachment";
  m.senderName = "Ann Sender";
  m.senderAddress = "ann@example.com";
  m.time = kTime;
  m.recipients = {{"Bob To", "bob@example.com", 1}};
  m.attachments = {{name, fillerBytes(size, static_cast<uint32_t>(size * 131 + name.size()))}};
  return m;
}

}  // namespace

Corpus attachmentEdgeCorpus() {
  Corpus c;
  c.folders = {"Attachments"};
  struct Script {
    std::string unit;
    int unitLength;  // UTF-16 units of one unit
    int maxLength;
  };
  const Script scripts[] = {{"a", 1, 80}, {"é", 1, 24}, {"日", 1, 24}, {"😀", 2, 24}};
  int n = 0;
  for (const Script& script : scripts) {
    for (int units = 0; units <= script.maxLength; ++units) {
      if (script.unitLength == 2 && units % 2 == 1) continue;
      const std::string name = nameOfLength(units, script.unit, script.unitLength);
      // The attachment object's heap grows by six bytes per unit of its name
      // (three properties hold it) and by one per data byte: its page map
      // lands on offset 0x101 where 6 x units + data = 181.
      std::vector<long> sizes = {1};
      for (long d = 181 - 6L * units - 3; d <= 181 - 6L * units + 3; ++d) {
        if (d > 1) sizes.push_back(d);
      }
      if (script.unitLength == 1 && script.unit.size() == 1) {
        // The edge of one heap block and of one data block.
        for (long d : {3579L, 3580L, 3581L}) sizes.push_back(d - 6L * units);
        if (units % 10 == 0) {
          for (long d : {8176L, 8177L}) sizes.push_back(d);
        }
      }
      for (long size : sizes) {
        c.messages.push_back(
            attachmentMessage("a" + std::to_string(n++), name, static_cast<size_t>(size)));
      }
    }
  }
  return c;
}

Corpus subjectScriptCorpus() {
  Corpus c;
  const std::vector<std::string> starts = {
      "Hello",
      "Ärger über Öl",
      "Привет",
      "مرحبا",
      "会議のお知らせ",
      "😀 party",
      "\x01 after U+0001",
      "\x01\x05 two controls",
  };
  const std::vector<std::string> single = {"H", "Ä", "П", "م", "会", "😀", "\x01"};
  int n = 0;
  for (const std::string& start : starts) {
    const std::string tag = "[s" + std::to_string(n++) + "]";
    ExpectedMessage m;
    m.folder = "Inbox";
    m.subject = start + " " + tag;
    m.plain = "subject " + tag;
    m.senderName = "Ann Sender";
    m.senderAddress = "ann@example.com";
    m.time = kTime + n;
    c.messages.push_back(m);
    ExpectedEvent e;
    e.path = "Calendar";
    e.subject = start + " [e" + tag.substr(2);
    e.body = "event";
    e.start = kTime + n * 3600;
    e.end = e.start + 1800;
    c.events.push_back(e);
  }
  // Subjects of one character: the tag goes into the body.
  for (const std::string& character : single) {
    const std::string tag = "[s" + std::to_string(n++) + "]";
    ExpectedMessage m;
    m.folder = "Inbox";
    m.subject = character;
    m.plain = "one character " + tag;
    m.time = kTime + n;
    c.messages.push_back(m);
    ExpectedEvent e;
    e.path = "Calendar";
    e.subject = character;
    e.body = "one character [e" + tag.substr(2);
    e.location = "[e" + tag.substr(2);  // pffexport shows no event body
    e.start = kTime + n * 3600;
    e.end = e.start + 60;
    c.events.push_back(e);
  }
  return c;
}

Corpus emptyInTurnCorpus() {
  Corpus c;
  ExpectedMessage full;
  full.folder = "Inbox";
  full.plain = "plain body";
  full.html = "<html><body><p>html body</p></body></html>";
  full.senderName = "Ann Sender";
  full.senderAddress = "ann@example.com";
  full.time = kTime;
  full.recipients = {{"Bob To", "bob@example.com", 1}, {"Cat Cc", "cat@example.com", 2}};
  full.attachments = {{"report.txt", fillerText(500, 1)}};

  using MessageChange = void (*)(ExpectedMessage&);
  const std::pair<const char*, MessageChange> messageChanges[] = {
      {"nothing empty", [](ExpectedMessage&) {}},
      {"", [](ExpectedMessage& m) { m.subject.clear(); }},
      {"empty plain body", [](ExpectedMessage& m) { m.plain.clear(); }},
      {"empty html body", [](ExpectedMessage& m) { m.html.clear(); }},
      {"both bodies empty", [](ExpectedMessage& m) { m.plain.clear(), m.html.clear(); }},
      {"empty sender name", [](ExpectedMessage& m) { m.senderName.clear(); }},
      {"empty sender address", [](ExpectedMessage& m) { m.senderAddress.clear(); }},
      {"empty recipient name", [](ExpectedMessage& m) { m.recipients[0].name.clear(); }},
      {"empty recipient address", [](ExpectedMessage& m) { m.recipients[1].address.clear(); }},
      {"no recipients", [](ExpectedMessage& m) { m.recipients.clear(); }},
      {"empty attachment name", [](ExpectedMessage& m) { m.attachments[0].name.clear(); }},
      {"empty attachment data", [](ExpectedMessage& m) { m.attachments[0].data.clear(); }},
      {"no attachments", [](ExpectedMessage& m) { m.attachments.clear(); }},
  };
  int n = 0;
  for (const auto& [what, change] : messageChanges) {
    ExpectedMessage m = full;
    const std::string tag = "[x" + std::to_string(n++) + "]";
    m.subject = tag + " " + what;
    m.plain += " " + tag;
    change(m);
    c.messages.push_back(m);
  }

  ExpectedEvent event;
  event.path = "Calendar";
  event.body = "event body";
  event.location = "Room 4";
  event.start = kTime;
  event.end = kTime + 3600;
  event.organizerName = "Olga Organizer";
  event.organizerAddress = "olga@example.com";
  event.attendees = {{"Req Uired", "req@example.com", 1}, {"Opt Ional", "opt@example.com", 2}};
  using EventChange = void (*)(ExpectedEvent&);
  const std::pair<const char*, EventChange> eventChanges[] = {
      {"nothing empty", [](ExpectedEvent&) {}},
      {"", [](ExpectedEvent& e) { e.subject.clear(); }},
      {"empty body", [](ExpectedEvent& e) { e.body.clear(); }},
      {"empty location", [](ExpectedEvent& e) { e.location.clear(); }},
      {"empty organizer name", [](ExpectedEvent& e) { e.organizerName.clear(); }},
      {"empty organizer address", [](ExpectedEvent& e) { e.organizerAddress.clear(); }},
      {"empty attendee name", [](ExpectedEvent& e) { e.attendees[0].name.clear(); }},
      {"empty attendee address", [](ExpectedEvent& e) { e.attendees[1].address.clear(); }},
      {"no attendees", [](ExpectedEvent& e) { e.attendees.clear(); }},
  };
  for (const auto& [what, change] : eventChanges) {
    ExpectedEvent e = event;
    const std::string tag = "[x" + std::to_string(n++) + "]";
    e.subject = tag + " " + what;
    e.body += " " + tag;
    e.location += " " + tag;
    change(e);
    e.start += n * 3600;
    e.end += n * 3600;
    c.events.push_back(e);
  }
  return c;
}

}  // namespace reader_test
