// The mail-service sign-in commands: the loopback listener that receives the
// authorization redirect, the token exchange and the profile lookup.
#pragma once

#include "base/result.h"
#include "base/runtime/runtime.h"
#include "core/app.h"
#include "core/signin/oauth_listener.h"

#include <cstdint>
#include <string>

namespace qm::signin {

// Where the sign-in commands reach out to, and the listener's time limits.
// Production code uses the build settings; tests point every endpoint at
// loopback. A command reads it when its task starts, so an Endpoints
// passed in must live until the task has been awaited.
struct Endpoints {
  // scheme://host[:port] of the Google profile endpoint.
  std::string google_userinfo;
  // scheme://host[:port] of the Microsoft Graph profile endpoint.
  std::string microsoft_graph;
  // Web font linked from the success page.
  std::string success_page_font_url;
  // The maker's web site, linked from the success page.
  std::string maker_web_site;
  // How long the loopback listener waits, in all and for one connection.
  ListenerLimits listener;

  static const Endpoints& defaults();
};

// Waits on 127.0.0.1:`port` for the authorization redirect carrying `state`
// and yields its code; fails at once for port 0 or an empty state.
runtime::Task<Result<std::string>> start_oauth_server(
    AppHandle app, std::uint16_t port, std::string state,
    const Endpoints& endpoints = Endpoints::defaults());

// Trades an authorization `code` for tokens at `url` (https only); yields the
// token endpoint's answer body.
runtime::Task<Result<std::string>> exchange_oauth_token(AppHandle app, std::string url,
                                                        std::string client_id,
                                                        std::string code_verifier, std::string code,
                                                        std::string redirect_uri);

// Looks up the signed-in user's mail address with an access token.
runtime::Task<Result<std::string>> fetch_user_email(
    AppHandle app, std::string provider, std::string token,
    const Endpoints& endpoints = Endpoints::defaults());

}  // namespace qm::signin
