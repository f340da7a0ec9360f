#include "demo_run_checks.h"

#include <cstdlib>
#include <set>
#include <sstream>

namespace engine_double {
namespace {

using nlohmann::json;

std::string text(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

bool is_date(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

std::string dates_problem(const json& query) {
  const std::string from = text(query, "startDate");
  const std::string to = text(query, "endDate");
  if (!from.empty() && !is_date(from)) return "startDate is no YYYY-MM-DD date: " + from;
  if (!to.empty() && !is_date(to)) return "endDate is no YYYY-MM-DD date: " + to;
  if (!from.empty() && !to.empty() && from > to) return "startDate is after endDate";
  return "";
}

bool positive_number(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  return end != nullptr && *end == '\0' && v > 0;
}

std::string list_text(const json& names) {
  std::string out;
  if (!names.is_array()) return out;
  for (const auto& n : names) {
    if (!n.is_string()) continue;
    if (!out.empty()) out += ", ";
    out += n.get<std::string>();
  }
  return out;
}

std::string dates_text(const json& query) {
  if (query.value("startDate", json()).is_null() && query.value("endDate", json()).is_null())
    return "";
  return "; dates " + text(query, "startDate") + ".." + text(query, "endDate");
}

// A comma-separated list of the environment variable `name`.
std::set<std::string> env_list(const char* name) {
  std::set<std::string> out;
  const char* v = std::getenv(name);
  if (v == nullptr) return out;
  std::stringstream in(v);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.insert(item);
  }
  return out;
}

}  // namespace

std::string export_request_problem(const json& request, const json& query) {
  static const std::set<std::string> formats{"pst", "mbox", "eml", "msg",
                                             "ics", "pdf",  "csv", "vcf"};
  const std::string format = text(request, "FolderName");
  if (!formats.count(format)) return "unknown export format \"" + format + "\"";
  if (!request.contains("IsCorrupt") || !request["IsCorrupt"].is_boolean())
    return "IsCorrupt is missing";
  const bool split = query.value("splitPstMbox", false);
  if (split) {
    if (format != "pst" && format != "mbox") return "only pst and mbox output can be split";
    if (!positive_number(text(query, "splitSize"))) return "split size is no positive number";
    const std::string unit = text(query, "splitUnit");
    if (unit != "MB" && unit != "GB" && unit != "TB") return "unknown split unit \"" + unit + "\"";
  } else if (!query.value("splitSize", json()).is_null() ||
             !query.value("splitUnit", json()).is_null()) {
    return "split size or unit given without splitting";
  }
  if (query.value("singlePdf", false) && format != "pdf") return "singlePdf is for pdf output only";
  if (query.value("excludeAttachments", false) && query.value("exportOnlyAttachments", false)) {
    return "attachments both left out and exported alone";
  }
  return dates_problem(query);
}

std::string migration_request_problem(const json& request, const json& query) {
  const std::string command = text(request, "Command");
  const std::string password = text(request, "AuthPassword");
  const std::string zone = text(query, "timezone");
  if (zone.empty() || (zone != "UTC" && zone.find('/') == std::string::npos)) {
    return "unknown time zone \"" + zone + "\"";
  }
  if (auto p = dates_problem(query); !p.empty()) return p;
  if (command == "export-thunderbird") return "";
  const bool oauth = password.rfind("oauth:", 0) == 0;
  if (oauth) {
    if (command != "export-gmail" && command != "export-o365")
      return "OAuth sign-in for " + command;
    const std::string token = password.substr(6);
    if (token.empty()) return "sign-in failed: no access token";
    if (env_list("QM_ENGINE_EXPIRED_TOKENS").count(token)) {
      return "sign-in failed: the access token has expired, sign in again";
    }
    const auto accepted = env_list("QM_ENGINE_TOKENS");
    if (!accepted.empty() && !accepted.count(token))
      return "sign-in failed: the access token is not valid";
    return "";
  }
  if (command == "export-o365") {
    if (text(request, "TenantId").empty() || text(request, "ClientId").empty() ||
        text(request, "ClientSecret").empty()) {
      return "sign-in failed: tenant, client id and client secret are needed";
    }
    return "";
  }
  if (command == "export-imap") {
    if (text(request, "ImapHost").empty()) return "no IMAP server";
    const json port = request.value("ImapPort", json());
    if (!port.is_number_integer() || port.get<long long>() < 1 || port.get<long long>() > 65535) {
      return "the IMAP port is not a port number";
    }
    static const std::set<std::string> security{"SSL/TLS", "STARTTLS", "Auto", "None"};
    if (!security.count(text(request, "Encryption"))) return "unknown IMAP security";
  }
  if (command == "export-zoho" && text(request, "ImapHost").rfind("imap.zoho.", 0) != 0) {
    return "no Zoho server";
  }
  const char* wanted = std::getenv("QM_ENGINE_PASSWORD");
  if (wanted != nullptr && password != wanted) {
    return "sign-in failed for " + text(request, "AuthEmail") + ": wrong password";
  }
  return "";
}

std::string export_summary(const json& request, const json& query) {
  std::string s = "Options: format " + text(request, "FolderName");
  if (query.value("splitPstMbox", false)) {
    s += "; split every " + text(query, "splitSize") + " " + text(query, "splitUnit");
  }
  if (query.value("singlePdf", false)) s += "; single PDF";
  if (query.value("excludeAttachments", false)) s += "; without attachments";
  if (query.value("exportOnlyAttachments", false)) s += "; attachments only";
  if (const std::string f = list_text(query.value("specificFolders", json())); !f.empty()) {
    s += "; folders " + f;
  }
  return s + dates_text(query);
}

std::string migration_summary(const json& request, const json& query) {
  std::string s = "Options: time zone " + text(query, "timezone");
  if (const std::string host = text(request, "ImapHost"); !host.empty()) {
    s += "; server " + host + ":" + request.value("ImapPort", json()).dump() + " " +
         text(request, "Encryption");
  }
  const json folder = request.value("FolderName", json());
  s += "; into " + (folder.is_string() ? folder.get<std::string>() : std::string("(default)"));
  if (const std::string f = list_text(query.value("specificFolders", json())); !f.empty()) {
    s += "; folders " + f;
  }
  return s + dates_text(query);
}

}  // namespace engine_double
