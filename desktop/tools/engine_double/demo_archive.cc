#include "demo_archive.h"

#include "demo_assets.h"
#include "demo_pages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace engine_double {

DemoFolder folder(std::string id, std::string name, std::string parent) {
  DemoFolder f;
  f.entry_id = std::move(id);
  f.name = std::move(name);
  f.parent_id = std::move(parent);
  return f;
}

namespace {

using nlohmann::json;

// 2024-01-01T00:00:00Z plus `hours`.
std::string date_after(int hours) {
  static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int day = hours / 24;
  int month = 0;
  int year = 2024;
  for (;;) {
    int len = kDaysIn[month];
    if (month == 1 && year % 4 != 0) len = 28;
    if (day < len) break;
    day -= len;
    if (++month == 12) {
      month = 0;
      ++year;
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:00Z", year, month + 1, day + 1,
                hours % 24, (hours * 7) % 60);
  return buf;
}

std::string id_of(const std::string& folder, int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "-M%04d", n);
  return folder + buf;
}

DemoAttachment png_attachment() {
  const auto& b = demo_png();
  return {"chart.png", "image/png", std::string(b.begin(), b.end())};
}
DemoAttachment pdf_attachment() { return {"report.pdf", "application/pdf", demo_pdf()}; }
DemoAttachment text_attachment() {
  return {"notes.txt", "text/plain", "Agenda\r\n1. Budget\r\n2. Timeline\r\n"};
}

const char* const kSenders[] = {"Alice Martin <alice@example.com>", "bob@example.org",
                                "/O=EXAMPLE/OU=EXCHANGE/CN=RECIPIENTS/CN=CAROL", "Dmitri Volkov",
                                "Émilie Durand <emilie@example.fr>"};

DemoItem mail(const std::string& folder, int n, std::string subject, int hours) {
  DemoItem m;
  m.entry_id = id_of(folder, n);
  m.message_class = "IPM.Note";
  m.subject = std::move(subject);
  m.sender = kSenders[n % 5];
  m.to = "Demo User <demo@example.com>";
  m.body = "Hello,\n\nThis is message " + std::to_string(n) + " of the demo archive.\n\nRegards";
  m.date = date_after(hours);
  return m;
}

void add_mails(DemoFolder& f, int count, const std::string& subject, int first_hour) {
  for (int i = 0; i < count; ++i) {
    DemoItem m = mail(f.entry_id, i + 1, subject + " #" + std::to_string(i + 1), first_hour + i);
    if ((i + 1) % 50 == 0) m.attachments.push_back(text_attachment());
    f.items.push_back(std::move(m));
  }
}

DemoArchive first_archive() {
  DemoArchive a;
  a.name = "Demo Mailbox (demonstration data)";
  DemoFolder root = folder("A0-0001", a.name, "");
  root.is_root = true;
  const std::string r = root.entry_id;
  a.folders.push_back(std::move(root));

  DemoFolder inbox = folder("A0-0002", "Inbox", r);
  add_mails(inbox, 1203, "Weekly update", 0);
  // One duplicate: the same sender, subject and date as the item before it.
  DemoItem dup = inbox.items[9];
  dup.entry_id = id_of(inbox.entry_id, 1204);
  inbox.items.insert(inbox.items.begin() + 10, dup);
  a.folders.push_back(std::move(inbox));

  DemoFolder receipts = folder("A0-0003", "Receipts", "A0-0002");
  {
    DemoItem m = mail(receipts.entry_id, 1, "Your receipt", 30);
    m.attachments = {png_attachment(), pdf_attachment(), text_attachment()};
    receipts.items.push_back(std::move(m));
    m = mail(receipts.entry_id, 2, "Invoice 2024-002", 60);
    m.attachments = {pdf_attachment()};
    receipts.items.push_back(std::move(m));
    m = mail(receipts.entry_id, 3, "Photo of the delivery", 90);
    m.attachments = {png_attachment()};
    receipts.items.push_back(std::move(m));
  }
  a.folders.push_back(std::move(receipts));

  DemoFolder sent = folder("A0-0004", "Sent Items", r);
  for (int i = 1; i <= 5; ++i) {
    DemoItem m = mail(sent.entry_id, i, "Re: Planning " + std::to_string(i), 100 + i);
    m.sender = "Demo User <demo@example.com>";
    m.to = "Alice Martin <alice@example.com>; bob@example.org";
    m.html_body = "<html><body><p>Thanks for the <b>plan</b> number " + std::to_string(i) +
                  ".</p></body></html>";
    sent.items.push_back(std::move(m));
  }
  a.folders.push_back(std::move(sent));

  DemoFolder contacts = folder("A0-0005", "Contacts", r);
  const char* const names[][4] = {
      {"Alice Martin", "Project Manager", "Example Corp", "alice@example.com"},
      {"Bob Stone", "Engineer", "Example Org", "bob@example.org"},
      {"Émilie Durand", "Designer", "Atelier Durand", "emilie@example.fr"}};
  for (int i = 0; i < 3; ++i) {
    DemoItem c;
    c.entry_id = id_of(contacts.entry_id, i + 1);
    c.message_class = "IPM.Contact";
    c.subject = names[i][0];
    c.sender = "";
    c.date = date_after(200 + i);
    c.body = "Met at the spring fair.";
    c.extra = json{{"displayName", names[i][0]}, {"jobTitle", names[i][1]},
                   {"company", names[i][2]},     {"phonePrimary", "+1 555 010" + std::to_string(i)},
                   {"email1", names[i][3]},      {"address", "1 Main Street\nSpringfield\nUSA"}};
    contacts.items.push_back(std::move(c));
  }
  a.folders.push_back(std::move(contacts));

  DemoFolder calendar = folder("A0-0006", "Calendar", r);
  for (int i = 1; i <= 3; ++i) {
    DemoItem e;
    e.entry_id = id_of(calendar.entry_id, i);
    e.message_class = "IPM.Appointment";
    e.subject = "Team meeting " + std::to_string(i);
    e.sender = "Alice Martin <alice@example.com>";
    e.date = date_after(300 + 24 * i);
    e.body = "Weekly sync.";
    e.extra = json{{"startDate", date_after(300 + 24 * i)},
                   {"endDate", date_after(301 + 24 * i)},
                   {"location", "Room " + std::to_string(100 + i)},
                   {"appointmentBody", "Agenda: status, risks, next steps."}};
    if (i == 2) e.attachments = {text_attachment()};
    calendar.items.push_back(std::move(e));
  }
  a.folders.push_back(std::move(calendar));

  DemoFolder tasks = folder("A0-0007", "Tasks", r);
  for (int i = 1; i <= 3; ++i) {
    DemoItem t;
    t.entry_id = id_of(tasks.entry_id, i);
    t.message_class = "IPM.Task";
    t.subject = "Task " + std::to_string(i);
    t.sender = "Demo User <demo@example.com>";
    t.date = date_after(400 + i);
    t.body = "Things to do.";
    // The third task has no dates: the engine sends the unset date.
    const bool dated = i != 3;
    t.extra = json{{"status", i == 1 ? "Completed" : "In Progress"},
                   {"percentComplete", i == 1 ? 100 : 25 * i},
                   {"startDate", dated ? date_after(400 + i) : "1601-01-01T00:00:00Z"},
                   {"dueDate", dated ? date_after(500 + i) : "1601-01-01T00:00:00Z"},
                   {"companies", json::array({"Example Corp"})}};
    tasks.items.push_back(std::move(t));
  }
  a.folders.push_back(std::move(tasks));

  DemoFolder journal = folder("A0-0008", "Journal", r);
  for (int i = 1; i <= 2; ++i) {
    DemoItem j;
    j.entry_id = id_of(journal.entry_id, i);
    j.message_class = "IPM.Activity";
    j.subject = "Phone call " + std::to_string(i);
    j.sender = "Demo User <demo@example.com>";
    j.date = date_after(600 + i);
    j.body = "Discussed the contract.";
    j.extra = json{{"startTime", date_after(600 + i)},
                   {"endTime", date_after(601 + i)},
                   {"companies", json::array({"Example Org", "Atelier Durand"})}};
    journal.items.push_back(std::move(j));
  }
  a.folders.push_back(std::move(journal));

  DemoFolder notes = folder("A0-0009", "Notes", r);
  for (int i = 1; i <= 2; ++i) {
    DemoItem n;
    n.entry_id = id_of(notes.entry_id, i);
    n.message_class = "IPM.StickyNote";
    n.subject = i == 1 ? "Buy milk" : "Call Bob";
    n.date = date_after(700 + i);
    n.body = n.subject + "\nbefore Friday";
    notes.items.push_back(std::move(n));
  }
  a.folders.push_back(std::move(notes));

  a.folders.push_back(folder("A0-000A", "Deleted Items", r));
  return a;
}

DemoArchive second_archive() {
  DemoArchive a;
  a.name = "Project Archive (demonstration data)";
  DemoFolder root = folder("B1-0001", a.name, "");
  root.is_root = true;
  a.folders.push_back(std::move(root));

  DemoFolder inbox = folder("B1-0002", "Inbox", "B1-0001");
  add_mails(inbox, 500, "Archived notice", 2000);
  a.folders.push_back(std::move(inbox));

  a.folders.push_back(folder("B1-0003", "Projects", "B1-0001"));
  DemoFolder alpha = folder("B1-0004", "Alpha", "B1-0003");
  add_mails(alpha, 4, "Alpha milestone", 3000);
  alpha.items[0].attachments = {pdf_attachment()};
  a.folders.push_back(std::move(alpha));
  DemoFolder beta = folder("B1-0005", "Beta", "B1-0003");
  add_mails(beta, 2, "Beta kickoff", 3100);
  a.folders.push_back(std::move(beta));

  DemoFolder contacts = folder("B1-0006", "Contacts", "B1-0001");
  DemoItem c;
  c.entry_id = id_of(contacts.entry_id, 1);
  c.message_class = "IPM.Contact";
  c.subject = "Dmitri Volkov";
  c.date = date_after(3200);
  c.extra = json{{"displayName", "Dmitri Volkov"}, {"email1", "dmitri@example.net"}};
  contacts.items.push_back(std::move(c));
  a.folders.push_back(std::move(contacts));
  return a;
}

}  // namespace

const DemoArchive& demo_archive_for(const std::string& pst_path) {
  static const DemoArchive first = first_archive();
  static const DemoArchive second = second_archive();
  // The file name, after the last separator of either kind.
  std::string name = pst_path.substr(
      pst_path.find_last_of("/\\") == std::string::npos ? 0 : pst_path.find_last_of("/\\") + 1);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (const DemoArchive* pages = pages_archive_for(name)) return *pages;
  if (name.find("archive") != std::string::npos || name.find("project") != std::string::npos) {
    return second;
  }
  return first;
}

const DemoFolder* find_folder(const DemoArchive& archive, const std::string& entry_id) {
  for (const auto& f : archive.folders) {
    if (f.entry_id == entry_id) return &f;
  }
  return nullptr;
}

const DemoItem* find_item(const DemoArchive& archive, const std::string& entry_id) {
  for (const auto& f : archive.folders) {
    for (const auto& item : f.items) {
      if (item.entry_id == entry_id) return &item;
    }
  }
  return nullptr;
}

}  // namespace engine_double
