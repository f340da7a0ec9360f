// The token exchange and the profile lookup against loopback HTTPS peers.
#include "base/runtime/runtime.h"
#include "core/signin/signin.h"
#include "platform/linux/http_client_curl.h"
#include "test_certificates.h"
#include "tls_test_server.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace qm::signin {
namespace {

using testing::test_certificates;
using testing::TlsTestServer;

class SignInHttp : public ::testing::Test {
 protected:
  SignInHttp()
      : google(test_certificates().server_cert, test_certificates().server_key),
        graph(test_certificates().server_cert, test_certificates().server_key) {
    app.runtime = rt;
    app.http =
        platform::make_curl_http_client({test_certificates().ca_file, [](const std::string&) {
                                           return std::optional<std::string>();
                                         }});
    endpoints.google_userinfo = google.base_url();
    endpoints.microsoft_graph = graph.base_url();
  }

  // Joins the runtime's threads while this thread still holds it, so that
  // the runtime is never destroyed on one of its own threads.
  ~SignInHttp() override { rt->shutdown(); }

  Result<std::string> run(runtime::Task<Result<std::string>> task) {
    auto p = std::make_shared<std::promise<Result<std::string>>>();
    auto f = p->get_future();
    rt->spawn([](runtime::Task<Result<std::string>> t,
                 std::shared_ptr<std::promise<Result<std::string>>> p) -> runtime::Task<void> {
      Result<std::string> r = co_await std::move(t);
      p->set_value(std::move(r));
    }(std::move(task), p));
    return f.get();
  }

  std::shared_ptr<runtime::Runtime> rt = std::make_shared<runtime::Runtime>(2, 2);
  AppHandle app;
  TlsTestServer google;
  TlsTestServer graph;
  Endpoints endpoints = Endpoints::defaults();
};

TEST_F(SignInHttp, ExchangePostsTheExactFormBody) {
  const std::string reply = R"({"access_token":"at","token_type":"Bearer"})";
  google.respond_with({200, "OK", "application/json; charset=utf-8", reply});
  auto r =
      run(exchange_oauth_token(app, google.base_url() + "/common/oauth2/v2.0/token", "client-1",
                               "verifier-43_chars~.", "M.C5+x/y=z", "http://127.0.0.1:14322"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), reply);
  auto seen = google.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/common/oauth2/v2.0/token");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(seen[0].has_header("Expect"));
  EXPECT_EQ(seen[0].body,
            "client_id=client-1&code_verifier=verifier-43_chars~.&code=M.C5%2Bx%2Fy%3Dz"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A14322"
            "&grant_type=authorization_code&scope=user.read%20mail.readwrite%20offline_access");
}

TEST_F(SignInHttp, ExchangeHandsBackAnErrorAnswerAsItsResult) {
  const std::string reply =
      R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})";
  google.respond_with({400, "Bad Request", "application/json", reply});
  auto r = run(exchange_oauth_token(app, google.base_url() + "/t", "c", "v", "code",
                                    "http://127.0.0.1:14322"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), reply);
}

TEST_F(SignInHttp, ExchangeGoesOnlyOverHttps) {
  const std::string port = std::to_string(google.port());
  const std::vector<std::string> urls = {"http://127.0.0.1:" + port + "/t", "ftp://127.0.0.1/t",
                                         "127.0.0.1/t", "https://", ""};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    auto r = run(exchange_oauth_token(app, url, "c", "v", "code", "r"));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("https"), std::string::npos) << r.error();
  }
  EXPECT_TRUE(google.requests().empty());
  // The scheme is matched without regard to case.
  auto upper =
      run(exchange_oauth_token(app, "HTTPS://127.0.0.1:" + port + "/t", "c", "v", "code", "r"));
  EXPECT_TRUE(upper.ok()) << upper.error();
}

TEST_F(SignInHttp, ExchangeFailsWithTheClientsTextWhenNothingAnswers) {
  auto r = run(exchange_oauth_token(app, "https://127.0.0.1:1/t", "c", "v", "code", "r"));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

TEST_F(SignInHttp, ProfileLookupAsksTheProvidersEndpointWithTheBearerToken) {
  google.respond_with({200, "OK", "application/json", R"({"email":"a@gmail.test"})"});
  graph.respond_with({200, "OK", "application/json", R"({"userPrincipalName":"b@ms.test"})"});
  struct Case {
    const char* provider;
    TlsTestServer* server;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"google", &google, "/oauth2/v2/userinfo", R"({"email":"a@gmail.test"})"},
      {"Google", &graph, "/v1.0/me", R"({"userPrincipalName":"b@ms.test"})"},
      {"office365", &graph, "/v1.0/me", R"({"userPrincipalName":"b@ms.test"})"},
  };
  std::size_t google_seen = 0, graph_seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    auto r = run(fetch_user_email(app, c.provider, "tok.en-1", endpoints));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), c.body);
    std::size_t& count = c.server == &google ? google_seen : graph_seen;
    auto seen = c.server->requests();
    ASSERT_EQ(seen.size(), ++count);
    EXPECT_EQ(seen.back().method, "GET");
    EXPECT_EQ(seen.back().target, c.path);
    EXPECT_EQ(seen.back().header("Authorization"), "Bearer tok.en-1");
    EXPECT_TRUE(seen.back().body.empty());
  }
}

TEST_F(SignInHttp, ProfileLookupDecodesTheAnswerByItsCharsetAndKeepsErrorAnswers) {
  graph.respond_with(
      {401, "Unauthorized", "application/json; charset=ISO-8859-1", "{\"error\":\"caf\xE9\"}"});
  auto r = run(fetch_user_email(app, "office365", "expired", endpoints));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "{\"error\":\"caf\xC3\xA9\"}");
}

TEST_F(SignInHttp, ProfileLookupRefusesATokenThatCouldSplitTheRequest) {
  auto r = run(fetch_user_email(app, "google", "tok\r\nX-Evil: 1", endpoints));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(google.requests().empty());
}

}  // namespace
}  // namespace qm::signin
