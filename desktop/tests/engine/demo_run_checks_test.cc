// What the protocol test engine refuses in a run's request, so that a page
// that sends a wrong request sees its run fail.
#include "demo_run_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace engine_double {
namespace {

using nlohmann::json;

json export_request(const json& fields = json::object()) {
  json r = {{"Command", "export-pst"},
            {"PstPath", "/a.pst"},
            {"IsCorrupt", false},
            {"SavePath", "/out"},
            {"FolderName", "pst"}};
  r.update(fields);
  return r;
}

TEST(DemoRunChecks, ExportRequests) {
  const json split = {{"splitPstMbox", true}, {"splitSize", "2"}, {"splitUnit", "GB"}};
  struct Row {
    json request;
    json query;
    std::string problem;  // "" when the run may go
  } rows[] = {
      {export_request(), json::object(), ""},
      {export_request({{"FolderName", "docx"}}), json::object(), "unknown export format \"docx\""},
      {export_request({{"FolderName", "mbox"}}), split, ""},
      {export_request({{"FolderName", "eml"}}), split, "only pst and mbox output can be split"},
      {export_request(),
       {{"splitPstMbox", true}, {"splitSize", "0"}, {"splitUnit", "GB"}},
       "split size is no positive number"},
      {export_request(),
       {{"splitPstMbox", true}, {"splitSize", ""}, {"splitUnit", "GB"}},
       "split size is no positive number"},
      {export_request(),
       {{"splitPstMbox", false}, {"splitSize", "1"}},
       "split size or unit given without splitting"},
      {export_request(), {{"singlePdf", true}}, "singlePdf is for pdf output only"},
      {export_request(),
       {{"startDate", "2021-02-01"}, {"endDate", "2021-01-01"}},
       "startDate is after endDate"},
      {export_request(),
       {{"startDate", "01/02/2021"}},
       "startDate is no YYYY-MM-DD date: 01/02/2021"},
      {export_request(), {{"startDate", ""}, {"endDate", ""}}, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(export_request_problem(row.request, row.query), row.problem)
        << row.request.dump() << " " << row.query.dump();
  }
}

TEST(DemoRunChecks, MigrationRequestsAndFailingSignIns) {
  const json q = {{"timezone", "Europe/Berlin"}};
  auto req = [](const char* command, const char* password, json more = json::object()) {
    json r = {{"Command", command}, {"AuthEmail", "a@b.example"}, {"AuthPassword", password}};
    r.update(more);
    return r;
  };
  ::setenv("QM_ENGINE_EXPIRED_TOKENS", "old-token", 1);
  ::setenv("QM_ENGINE_PASSWORD", "right", 1);
  struct Row {
    json request;
    json query;
    std::string problem;
  } rows[] = {
      {req("export-gmail", "oauth:good"), q, ""},
      {req("export-gmail", "oauth:"), q, "sign-in failed: no access token"},
      {req("export-o365", "oauth:old-token"), q,
       "sign-in failed: the access token has expired, sign in again"},
      {req("export-zoho", "oauth:x", {{"ImapHost", "imap.zoho.eu"}}), q,
       "OAuth sign-in for export-zoho"},
      {req("export-gmail", "right"), q, ""},
      {req("export-gmail", "wrong"), q, "sign-in failed for a@b.example: wrong password"},
      {req("export-o365", "", {{"TenantId", "t"}, {"ClientId", "c"}, {"ClientSecret", ""}}), q,
       "sign-in failed: tenant, client id and client secret are needed"},
      {req("export-imap", "right",
           {{"ImapHost", "h"}, {"ImapPort", nullptr}, {"Encryption", "None"}}),
       q, "the IMAP port is not a port number"},
      {req("export-imap", "right", {{"ImapHost", "h"}, {"ImapPort", 143}, {"Encryption", "TLS"}}),
       q, "unknown IMAP security"},
      {req("export-zoho", "right", {{"ImapHost", "imap.zoho.eu"}}), q, ""},
      {req("export-gmail", "right"), json::object(), "unknown time zone \"\""},
      {req("export-gmail", "right"), {{"timezone", "CET"}}, "unknown time zone \"CET\""},
      {req("export-thunderbird", "/p/profile"), {{"timezone", "UTC"}}, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(migration_request_problem(row.request, row.query), row.problem) << row.request.dump();
  }
  ::unsetenv("QM_ENGINE_EXPIRED_TOKENS");
  ::unsetenv("QM_ENGINE_PASSWORD");
}

}  // namespace
}  // namespace engine_double
