#include "recovered.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;

namespace reader_test {

namespace {

std::string trim(const std::string& s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) {
    --b;
  }
  return s.substr(a, b - a);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// "Key:\t\tvalue" lines.
std::map<std::string, std::string> keyValues(const std::string& text) {
  std::map<std::string, std::string> out;
  for (const std::string& line : lines(text)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = trim(line.substr(0, colon));
    if (key.empty() || out.count(key) != 0) continue;
    out[key] = trim(line.substr(colon + 1));
  }
  return out;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string base64Decode(const std::string& in) {
  std::string out;
  int bits = 0;
  uint32_t acc = 0;
  for (char c : in) {
    const int v = base64Value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string quotedPrintableDecode(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && i + 1 < in.size() && (in[i + 1] == '\n' || in[i + 1] == '\r')) {
      i += (in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n') ? 2 : 1;
    } else if (in[i] == '=' && i + 2 < in.size()) {
      out.push_back(static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Decodes the RFC 2047 encoded words of a header value.
std::string decodeHeader(const std::string& value) {
  std::string out;
  size_t i = 0;
  bool lastWasWord = false;
  while (i < value.size()) {
    if (value.compare(i, 2, "=?") == 0) {
      const size_t q1 = value.find('?', i + 2);
      const size_t q2 = q1 == std::string::npos ? q1 : value.find('?', q1 + 1);
      const size_t end = q2 == std::string::npos ? q2 : value.find("?=", q2 + 1);
      if (end != std::string::npos) {
        const char enc = static_cast<char>(std::toupper(value[q1 + 1]));
        const std::string text = value.substr(q2 + 1, end - q2 - 1);
        if (enc == 'B') {
          out += base64Decode(text);
        } else {
          std::string t = text;
          std::replace(t.begin(), t.end(), '_', ' ');
          out += quotedPrintableDecode(t);
        }
        i = end + 2;
        lastWasWord = true;
        continue;
      }
    }
    if (lastWasWord && (value[i] == ' ' || value[i] == '\t')) {
      // White space between two encoded words is dropped.
      size_t j = i;
      while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
      if (value.compare(j, 2, "=?") == 0) {
        i = j;
        continue;
      }
    }
    lastWasWord = false;
    out.push_back(value[i]);
    ++i;
  }
  return out;
}

struct MimePart {
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Splits header lines (unfolded) from the body at the first empty line.
MimePart parsePart(const std::string& text) {
  MimePart part;
  size_t pos = 0;
  std::string last;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = eol + 1;
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !last.empty()) {
      part.headers[last] += " " + trim(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    last = name;
    if (part.headers.count(name) == 0) part.headers[name] = trim(line.substr(colon + 1));
  }
  part.body = pos < text.size() ? text.substr(pos) : std::string();
  return part;
}

std::string boundaryOf(const std::string& contentType) {
  const size_t at = contentType.find("boundary=");
  if (at == std::string::npos) return {};
  std::string b = contentType.substr(at + 9);
  if (!b.empty() && b[0] == '"') {
    b = b.substr(1, b.find('"', 1) - 1);
  } else {
    b = b.substr(0, b.find_first_of("; \t"));
  }
  return b;
}

std::string decodeBody(const MimePart& part) {
  auto enc = part.headers.find("content-transfer-encoding");
  const std::string e = enc == part.headers.end() ? "" : enc->second;
  if (e.find("base64") != std::string::npos) return base64Decode(part.body);
  if (e.find("quoted-printable") != std::string::npos) return quotedPrintableDecode(part.body);
  return part.body;
}

// Collects the leaf parts of a MIME entity.
void leafParts(const MimePart& entity, std::vector<MimePart>& out) {
  auto ct = entity.headers.find("content-type");
  const std::string type = ct == entity.headers.end() ? "text/plain" : ct->second;
  if (type.find("multipart/") == std::string::npos) {
    out.push_back(entity);
    return;
  }
  const std::string delimiter = "--" + boundaryOf(type);
  size_t pos = entity.body.find(delimiter);
  while (pos != std::string::npos) {
    size_t start = entity.body.find('\n', pos);
    if (start == std::string::npos) break;
    if (entity.body.compare(pos + delimiter.size(), 2, "--") == 0) break;
    ++start;
    size_t next = entity.body.find("\n" + delimiter, start);
    const size_t end = next == std::string::npos ? entity.body.size() : next;
    leafParts(parsePart(entity.body.substr(start, end - start)), out);
    pos = next == std::string::npos ? next : next + 1;
  }
}

// readpst ends a text part with one line feed of its own.
std::string dropFinalNewline(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

bool isNumber(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One message as readpst writes it: headers, text parts and, in mbox
// output, the attachments as MIME parts.
void parseMessage(const std::string& text, RecoveredItem& item) {
  const MimePart top = parsePart(text);
  for (const auto& [key, value] : top.headers) item.fields[key] = decodeHeader(value);
  item.subject = item.fields["subject"];
  std::vector<MimePart> parts;
  leafParts(top, parts);
  for (const MimePart& part : parts) {
    auto ct = part.headers.find("content-type");
    const std::string type = ct == part.headers.end() ? "" : ct->second;
    auto disposition = part.headers.find("content-disposition");
    if (disposition != part.headers.end()) {
      const std::string& d = disposition->second;
      const size_t at = d.find("filename=\"");
      if (at != std::string::npos) {
        const size_t start = at + 10;
        item.attachments[d.substr(start, d.find('"', start) - start)] = decodeBody(part);
      }
      continue;
    }
    if (type.find("text/plain") != std::string::npos && !item.hasPlain) {
      item.hasPlain = true;
      item.plain = dropFinalNewline(decodeBody(part));
    } else if (type.find("text/html") != std::string::npos && !item.hasHtml) {
      item.hasHtml = true;
      item.html = dropFinalNewline(decodeBody(part));
    }
  }
}

}  // namespace

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int runCommand(const std::string& command, const fs::path& logPath) {
  const std::string line = command + " > '" + logPath.string() + "' 2>&1";
  const int status = std::system(line.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

Recovered readPffExport(const fs::path& exportDir) {
  Recovered out;
  if (!fs::exists(exportDir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(exportDir)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    const bool message = name.rfind("Message", 0) == 0 && isNumber(name.substr(7));
    const bool event = name.rfind("Appointment", 0) == 0 && isNumber(name.substr(11));
    if (!message && !event) {
      if (name != "Attachments" && name.rfind("Attachment", 0) != 0) {
        out.folders.push_back(fs::relative(entry.path(), exportDir).string());
      }
      continue;
    }
    RecoveredItem item;
    item.isEvent = event;
    item.folder = entry.path().parent_path().filename().string();
    const fs::path dir = entry.path();
    const std::string headers = readFile(dir / (event ? "Appointment.txt" : "OutlookHeaders.txt"));
    item.fields = keyValues(headers);
    item.subject = item.fields["Subject"];
    if (fs::exists(dir / "Message.txt")) {
      item.hasPlain = true;
      item.plain = readFile(dir / "Message.txt");
    }
    if (fs::exists(dir / "Message.html")) {
      item.hasHtml = true;
      item.html = readFile(dir / "Message.html");
    }
    if (fs::exists(dir / "Recipients.txt")) {
      RecoveredRecipient r;
      for (const std::string& line : lines(readFile(dir / "Recipients.txt"))) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
          if (!r.name.empty() || !r.address.empty()) item.recipients.push_back(r);
          r = RecoveredRecipient{};
          continue;
        }
        const std::string key = trim(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 1));
        if (key == "Display name") r.name = value;
        if (key == "Email address") r.address = value;
        if (key == "Recipient type") r.type = value;
      }
      if (!r.name.empty() || !r.address.empty()) item.recipients.push_back(r);
    }
    if (fs::exists(dir / "Attachments")) {
      for (const auto& file : fs::directory_iterator(dir / "Attachments")) {
        if (!file.is_regular_file()) continue;
        std::string fileName = file.path().filename().string();
        const size_t underscore = fileName.find('_');
        if (underscore != std::string::npos) fileName = fileName.substr(underscore + 1);
        item.attachments[fileName] = readFile(file.path());
      }
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

Recovered readReadpst(const fs::path& outDir) {
  Recovered out;
  if (!fs::exists(outDir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(outDir)) {
    if (entry.is_directory()) {
      out.folders.push_back(fs::relative(entry.path(), outDir).string());
      continue;
    }
    const std::string name = entry.path().filename().string();
    if (!isNumber(name) && name.find('-') == std::string::npos) {
      // A folder's mbox file, named after the folder: messages one after
      // another, each opened by a "From " line.
      const std::string text = readFile(entry.path());
      if (text.rfind("From ", 0) != 0) continue;
      size_t pos = text.rfind("From ", 0) == 0 ? 0 : text.find("\nFrom ");
      while (pos != std::string::npos) {
        const size_t start = text.find('\n', pos + 1);
        if (start == std::string::npos) break;
        size_t next = text.find("\nFrom ", start);
        RecoveredItem item;
        item.folder = name.size() > 5 && name.compare(name.size() - 5, 5, ".mbox") == 0
                          ? name.substr(0, name.size() - 5)
                          : name;
        parseMessage(text.substr(start + 1,
                                 next == std::string::npos ? std::string::npos : next - start - 1),
                     item);
        out.items.push_back(std::move(item));
        pos = next;
      }
      continue;
    }
    if (!isNumber(name)) continue;
    RecoveredItem item;
    item.folder = entry.path().parent_path().filename().string();
    const std::string text = readFile(entry.path());
    if (text.find("BEGIN:VCALENDAR") != std::string::npos) {
      item.isEvent = true;
      // Unfold iCalendar lines, then take NAME[;params]:value.
      std::string unfolded;
      for (const std::string& line : lines(text)) {
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
          unfolded += line.substr(1);
        } else {
          unfolded += "\n" + line;
        }
      }
      for (const std::string& line : lines(unfolded)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        if (item.fields.count(key) == 0) item.fields[key] = line.substr(colon + 1);
        const std::string bare = key.substr(0, key.find(';'));
        if (item.fields.count(bare) == 0) item.fields[bare] = line.substr(colon + 1);
      }
      item.subject = item.fields["SUMMARY"];
      out.items.push_back(std::move(item));
      continue;
    }
    parseMessage(text, item);
    const std::string prefix = name + "-";
    for (const auto& file : fs::directory_iterator(entry.path().parent_path())) {
      const std::string fileName = file.path().filename().string();
      if (file.is_regular_file() && fileName.rfind(prefix, 0) == 0 &&
          item.attachments.count(fileName.substr(prefix.size())) == 0) {
        item.attachments[fileName.substr(prefix.size())] = readFile(file.path());
      }
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

Recovered readPstExtractor(const std::string& json) {
  Recovered out;
  const nlohmann::json dump = nlohmann::json::parse(json, nullptr, false);
  if (dump.is_discarded() || !dump.is_object()) {
    ADD_FAILURE() << "pst-extractor gave no JSON: " << json.substr(0, 200);
    return out;
  }
  const auto joined = [](const nlohmann::json& path) {
    std::string text;
    for (const auto& part : path) text += (text.empty() ? "" : "/") + part.get<std::string>();
    return text;
  };
  const auto number = [](const nlohmann::json& value) {
    return value.is_number() ? std::to_string(value.get<int64_t>()) : std::string();
  };
  for (const auto& folder : dump.at("folders")) out.folders.push_back(joined(folder.at("path")));
  for (const auto& entry : dump.at("items")) {
    RecoveredItem item;
    const auto& path = entry.at("folder");
    item.folder = path.empty() ? std::string() : path.back().get<std::string>();
    const std::string messageClass = entry.at("messageClass").get<std::string>();
    item.isEvent = messageClass.rfind("IPM.Appointment", 0) == 0;
    item.subject = entry.at("subject").get<std::string>();
    item.plain = entry.at("body").get<std::string>();
    item.html = entry.at("bodyHTML").get<std::string>();
    item.hasPlain = !item.plain.empty();
    item.hasHtml = !item.html.empty();
    item.fields["message class"] = messageClass;
    item.fields["sender name"] = entry.at("senderName").get<std::string>();
    item.fields["sender address"] = entry.at("senderAddress").get<std::string>();
    item.fields["submit time"] = number(entry.at("submitTime"));
    item.fields["delivery time"] = number(entry.at("deliveryTime"));
    if (entry.contains("event")) {
      const auto& event = entry.at("event");
      item.fields["start"] = number(event.at("start"));
      item.fields["end"] = number(event.at("end"));
      item.fields["location"] = event.at("location").get<std::string>();
      item.fields["recurring"] = event.at("recurring").get<bool>() ? "yes" : "no";
      item.fields["pattern"] = event.at("recurrencePattern").get<std::string>();
    }
    for (const auto& r : entry.at("recipients")) {
      item.recipients.push_back({r.at("name").get<std::string>(),
                                 r.at("address").get<std::string>(), number(r.at("type"))});
    }
    for (const auto& a : entry.at("attachments")) {
      item.attachments[a.at("name").get<std::string>()] =
          base64Decode(a.at("data").get<std::string>());
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

}  // namespace reader_test
