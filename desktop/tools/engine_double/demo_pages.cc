#include "demo_pages.h"

#include "demo_assets.h"

#include <cstdio>
#include <cstdlib>

namespace engine_double {
namespace {

using nlohmann::json;

constexpr const char* kFlakyFolder = "P2-0007";

// Where the remote pictures of the HTML mail point: a loopback address that
// a test can listen on (QM_ENGINE_REMOTE_BASE), or one where nothing listens.
std::string remote_base() {
  const char* base = std::getenv("QM_ENGINE_REMOTE_BASE");
  return base != nullptr && *base != '\0' ? base : "http://127.0.0.1:9";
}

DemoItem item(const std::string& id, const char* cls, std::string subject, std::string date) {
  DemoItem m;
  m.entry_id = id;
  m.message_class = cls;
  m.subject = std::move(subject);
  m.sender = "Ünal Öztürk <unal@example.com.tr>";
  m.to = "Demo User <demo@example.com>; /O=EXAMPLE/OU=EXCHANGE/CN=RECIPIENTS/CN=CAROL";
  m.body = "Plain text part.";
  m.date = std::move(date);
  return m;
}

std::string large_bytes() {
  std::string bytes(6 * 1024 * 1024, '\0');
  unsigned x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 16);
  }
  return bytes;
}

DemoArchive page_cases() {
  DemoArchive a;
  a.name = "Page Cases";
  // The stream order is the order of this list: children before their
  // parents, and two records sent twice.
  DemoFolder root = folder("P2-0001", "Page Cases", "");
  root.is_root = true;
  DemoFolder child = folder("P2-0004", "Receipts 2024", "P2-0002");
  DemoFolder grandchild = folder("P2-0005", "Quarter 1", "P2-0004");

  DemoFolder inbox = folder("P2-0002", "Inbox", "P2-0001");
  {
    DemoItem m =
        item("P2-0002-M0001", "IPM.Note", "HTML with everything", "2024-03-05T10:20:30+05:30");
    const std::string remote = remote_base();
    m.html_body = "<html><head><title>mail</title><link rel=\"stylesheet\" href=\"" + remote +
                  "/mail.css\"></head><body><style>#styled{color:rgb(1,2,3)}</style>"
                  "<script>document.title='script ran';parent.__mailScriptRan=true;</script>"
                  "<p id=\"styled\">Styled paragraph</p><img id=\"remote\" src=\"" +
                  remote +
                  "/pixel.png\" onerror=\"parent.__mailScriptRan=true\">"
                  "<p><a id=\"link\" href=\"https://example.org/welcome?from=mail\">Open the "
                  "site</a></p></body></html>";
    inbox.items.push_back(std::move(m));

    m = item("P2-0002-M0002", "IPM.Note", "", "2024-07-01T23:30:00-08:00");
    m.subject_null = true;
    m.body = "This item has no subject at all.";
    inbox.items.push_back(std::move(m));

    m = item("P2-0002-M0003", "IPM.Note", "Attachments: names and sizes", "2024-02-29T12:00:00Z");
    m.attachments.push_back(
        {"Grüße aus Köln — 東京.txt", "text/plain", "Grüße aus Köln — 東京\nZweite Zeile\n"});
    m.attachments.push_back({"large-archive.bin", "application/octet-stream", large_bytes()});
    m.attachments.push_back({"latin1.txt", "text/plain", "Caf\xe9 cr\xe8me\n"});
    inbox.items.push_back(std::move(m));
  }

  DemoFolder journal = folder("P2-0003", "Journal", "P2-0001");
  {
    DemoItem j = item("P2-0003-M0001", "IPM.Activity", "Undated call", "2024-01-10T09:00:00+01:00");
    j.extra = json{{"companies", json::array({"Örnek A.Ş."})}};
    journal.items.push_back(std::move(j));
    j = item("P2-0003-M0002", "IPM.Activity", "Call in 1900", "1900-06-01T00:00:00Z");
    j.extra = json{{"startTime", "1900-06-01T00:00:00Z"}, {"endTime", "1601-01-01T00:00:00Z"}};
    journal.items.push_back(std::move(j));
  }

  DemoFolder flaky = folder(kFlakyFolder, "Flaky", "P2-0001");
  for (int i = 1; i <= 700; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "P2-0007-M%04d", i);
    flaky.items.push_back(
        item(id, "IPM.Note", "Flaky item " + std::to_string(i), "2024-04-01T08:00:00-03:00"));
  }

  // Repeats carry no items, so that every item has one folder.
  DemoFolder inbox_again = folder(inbox.entry_id, inbox.name, inbox.parent_id);
  a.folders.push_back(grandchild);
  a.folders.push_back(child);
  a.folders.push_back(std::move(root));
  a.folders.push_back(std::move(inbox));
  a.folders.push_back(std::move(inbox_again));  // sent twice
  a.folders.push_back(std::move(journal));
  a.folders.push_back(std::move(flaky));
  a.folders.push_back(std::move(child));  // sent twice
  a.folders.push_back(std::move(grandchild));
  return a;
}

// One mail with a link of each kind, each a block large enough to click.
DemoArchive mail_links() {
  DemoArchive a;
  a.name = "Mail Links";
  DemoFolder root = folder("L4-R", "Mail Links", "");
  root.is_root = true;
  DemoFolder inbox = folder("L4-INBOX", "Inbox", "L4-R");
  DemoItem m = item("L4-M0001", "IPM.Note", "Links of every kind", "2024-05-06T07:08:09Z");
  m.html_body =
      "<html><head><title>links</title><style>a{display:block;margin:6px;padding:10px;"
      "font-size:18px}</style></head><body><p id=\"text\">Links of every kind</p>"
      "<a id=\"https\" href=\"https://example.org/welcome?from=mail\">Open the site</a>"
      "<a id=\"mailto\" href=\"mailto:someone@example.org?subject=Hello\">Write a mail</a>"
      "<a id=\"relative\" href=\"next/page.html\">A relative link</a>"
      "<a id=\"script\" href=\"javascript:parent.__mailLinkRan=true\">A script link</a>"
      "<a id=\"file\" href=\"file:///etc/hostname\">A file link</a>"
      "<a id=\"keyed\" href=\"https://example.org/keys\">A link for the keyboard</a>"
      "</body></html>";
  inbox.items.push_back(std::move(m));
  a.folders.push_back(std::move(root));
  a.folders.push_back(std::move(inbox));
  return a;
}

DemoArchive bulk() {
  DemoArchive a;
  a.name = "Bulk";
  DemoFolder root = folder("Q3-R", "Bulk", "");
  root.is_root = true;
  a.folders.push_back(std::move(root));
  DemoFolder big = folder("Q3-BIG", "Inbox", "Q3-R");
  big.items.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    DemoItem m;
    char id[32];
    std::snprintf(id, sizeof id, "Q3-M%06d", i);
    m.entry_id = id;
    m.message_class = "IPM.Note";
    m.subject = "Bulk message " + std::to_string(i);
    m.sender = "Sender " + std::to_string(i % 97);
    m.date = "2024-05-06T07:08:09Z";
    big.items.push_back(std::move(m));
  }
  a.folders.push_back(std::move(big));
  // 20,000 folders in all: 199 groups of 100 and the rest at the top.
  int made = 2;
  for (int g = 0; made < 20000; ++g) {
    const std::string gid = "Q3-G" + std::to_string(g);
    a.folders.push_back(folder(gid, "Group " + std::to_string(g), "Q3-R"));
    ++made;
    for (int k = 0; k < 99 && made < 20000; ++k, ++made) {
      a.folders.push_back(
          folder(gid + "-" + std::to_string(k), "Folder " + std::to_string(k), gid));
    }
  }
  return a;
}

// A plain body and an HTML body of 50 MB each: lines of many lengths,
// blank lines, an unbroken line of 100,000 characters, text past ASCII; and
// a body of 2,000,000 short lines (its number on each), far taller than a
// browser lets an element be.
DemoArchive large_bodies() {
  DemoArchive a;
  a.name = "Large Bodies";
  DemoFolder root = folder("L5-R", "Large Bodies", "");
  root.is_root = true;
  DemoFolder inbox = folder("L5-IN", "Inbox", "L5-R");
  constexpr std::size_t kSize = 50u * 1000u * 1000u;
  const std::string words =
      "Gr\xc3\xbc\xc3\x9f"
      "e the quick brown fox jumps over the lazy dog 0123456789 ";
  std::string text(100000, 'W');
  std::string html = "<html><head><title>large</title></head><body><table>";
  for (int i = 0; text.size() < kSize; ++i) {
    std::string line;
    if (i % 17 != 0)
      for (int k = 0; k <= i % 23; ++k) line += words;
    text += '\n';
    text += line;
    html += "<tr><td>row " + std::to_string(i) + "</td><td>" + line + "</td></tr>";
  }
  html += "</table></body></html>";
  DemoItem plain = item("L5-M1", "IPM.Note", "Plain body of 50 MB", "2024-05-01T08:00:00Z");
  plain.body = std::move(text);
  inbox.items.push_back(std::move(plain));
  DemoItem rich = item("L5-M2", "IPM.Note", "HTML body of 50 MB", "2024-05-01T09:00:00Z");
  rich.html_body = std::move(html);
  inbox.items.push_back(std::move(rich));
  DemoItem tall =
      item("L5-M3", "IPM.Note", "Plain body of 2,000,000 lines", "2024-05-01T10:00:00Z");
  for (int i = 0; i < 2000000; ++i) {
    if (i > 0) tall.body += '\n';
    tall.body += std::to_string(i);
  }
  inbox.items.push_back(std::move(tall));
  a.folders.push_back(std::move(root));
  a.folders.push_back(std::move(inbox));
  return a;
}

// Standard base64 of bytes (RFC 4648, padded).
std::string base64_of(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned b0 = static_cast<unsigned char>(bytes[i]);
    const unsigned b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const unsigned n = (b0 << 16) | (b1 << 8) | b2;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// A newsletter of about `size` bytes as ordinary mail is made: a style
// sheet, a heading, bold text, a table of articles and a small inline logo.
std::string newsletter(std::size_t size) {
  std::string html =
      "<html><head><title>News</title><style>body{font-family:sans-serif;color:#222}"
      "h1{color:#036;border-bottom:2px solid #036}td{padding:4px 8px;border:1px solid #ccc}"
      ".lead{font-weight:bold}</style></head><body>"
      "<img alt=\"logo\" width=\"48\" height=\"48\" src=\"data:image/png;base64," +
      base64_of(std::string(2048, '\x5a')) +
      "\"><h1>Monthly newsletter</h1><p class=\"lead\">Highlights of the month, <b>in "
      "bold</b>.</p><table>";
  for (int i = 0; html.size() < size; ++i) {
    html += "<tr><td><b>Article " + std::to_string(i) +
            "</b></td><td>The quick brown fox jumps over the lazy dog; <i>more</i> at the "
            "<a href=\"https://example.com/a/" +
            std::to_string(i) + "\">article page</a>.</td></tr>";
  }
  return html + "</table><p>Newsletter end.</p></body></html>";
}

// Items whose every text is large: a subject, sender, recipients and an
// attachment name of megabytes; a text attachment of 50 MB; a mail that
// is one inline picture of 20 MB; newsletters of 300 KB and more.
DemoArchive huge_items() {
  DemoArchive a;
  a.name = "Huge Items";
  DemoFolder root = folder("H6-R", "Huge Items", "");
  root.is_root = true;
  DemoFolder inbox = folder("H6-IN", "Inbox", "H6-R");
  std::string words;
  while (words.size() < 5u * 1000u * 1000u)
    words +=
        "Gr\xc3\xbc\xc3\x9f"
        "e long subject words ";

  DemoItem subject = item("H6-M1", "IPM.Note", "Subject of 5 MB " + words, "2024-06-01T08:00:00Z");
  subject.sender = "Sender of 5 MB " + words;
  subject.to = "Recipients of 5 MB " + words;
  subject.body = "A short body.";
  subject.attachments.push_back(
      {"Name of 1 MB " + words.substr(0, 1000000) + ".txt", "text/plain", "short"});
  inbox.items.push_back(std::move(subject));

  DemoItem text = item("H6-M2", "IPM.Note", "Text attachment of 50 MB", "2024-06-01T09:00:00Z");
  std::string lines;
  for (int i = 0; lines.size() < 50u * 1000u * 1000u; ++i) {
    lines += "line " + std::to_string(i) +
             " Gr\xc3\xbc\xc3\x9f"
             "e the quick brown fox\n";
  }
  lines += "the last line of the attachment";
  text.attachments.push_back({"large.txt", "text/plain", std::move(lines)});
  inbox.items.push_back(std::move(text));

  DemoItem picture = item("H6-M3", "IPM.Note", "Inline picture of 20 MB", "2024-06-01T10:00:00Z");
  std::string pixels(15u * 1000u * 1000u, '\0');
  unsigned x = 54321;
  for (auto& b : pixels) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 16);
  }
  picture.html_body = "<html><body><p>Scan attached below.</p><img src=\"data:image/png;base64," +
                      base64_of(pixels) + "\"><p>Signed, the sender</p></body></html>";
  inbox.items.push_back(std::move(picture));

  for (std::size_t kb : {300u, 1000u, 2000u, 4000u, 8000u}) {
    DemoItem news = item("H6-N" + std::to_string(kb), "IPM.Note",
                         "Newsletter of " + std::to_string(kb) + " KB", "2024-06-02T08:00:00Z");
    news.html_body = newsletter(kb * 1000u);
    inbox.items.push_back(std::move(news));
  }
  a.folders.push_back(std::move(root));
  a.folders.push_back(std::move(inbox));
  return a;
}

}  // namespace

const DemoArchive* pages_archive_for(const std::string& lower_file_name) {
  if (lower_file_name.find("pages") != std::string::npos) {
    static const DemoArchive cases = page_cases();
    return &cases;
  }
  if (lower_file_name.find("links") != std::string::npos) {
    static const DemoArchive links = mail_links();
    return &links;
  }
  if (lower_file_name.find("large") != std::string::npos) {
    static const DemoArchive l = large_bodies();
    return &l;
  }
  if (lower_file_name.find("huge") != std::string::npos) {
    static const DemoArchive h = huge_items();
    return &h;
  }
  if (lower_file_name.find("bulk") != std::string::npos) {
    static const DemoArchive b = bulk();
    return &b;
  }
  return nullptr;
}

bool listing_fails(const std::string& folder_id, long skip) {
  static bool failed_once = false;
  if (failed_once || folder_id != kFlakyFolder || skip != 500) return false;
  failed_once = true;
  return true;
}

}  // namespace engine_double
