#include "core/signin/guarded_work.h"
#include "core/signin/port_claims.h"
#include "core/signin/signin.h"
#include "core/signin/success_page.h"

#include "build_settings.h"

#include <optional>
#include <string>
#include <utility>

namespace qm::signin {

const Endpoints& Endpoints::defaults() {
  static const Endpoints endpoints{
      std::string("https://") + settings::google_userinfo_host,
      std::string("https://") + settings::microsoft_graph_host,
      settings::success_page_font_url,
      settings::maker_web_site,
      ListenerLimits{},
  };
  return endpoints;
}

runtime::Task<Result<std::string>> start_oauth_server(AppHandle app, std::uint16_t port,
                                                      std::string state,
                                                      const Endpoints& endpoints) {
  if (port == 0)
    co_return Error{
        "Port 0 cannot take the sign-in redirect: give the port of the redirect address"};
  if (state.empty()) co_return Error{"The sign-in state must not be empty"};
  if (!app.listener || !app.runtime) co_return Error{"The loopback listener is not available"};
  // Exceptions stay inside the work, so that no co_await sits in a try block.
  auto work = guarded<std::string>(
      [listener = app.listener, port, state = std::move(state),
       endpoints = endpoints]() -> Result<std::string> {
        auto claim = PortClaims::of_process().take(port);
        auto bound = listener->listen_loopback(port);
        if (!bound) return Error{bound.error()};
        platform::TcpListenSocket& socket = claim->hold(std::move(bound).value());
        const std::string page =
            oauth_success_page(endpoints.success_page_font_url, endpoints.maker_web_site);
        auto code = wait_for_oauth_code(socket, state, page, endpoints.listener);
        if (!code && claim->superseded())
          return Error{"A newer sign-in took over port " + std::to_string(port) +
                       "; this one has ended"};
        return code;
      },
      "The sign-in listener ended abnormally");
  // On a thread of its own: a listener waits long. The call is a statement
  // of its own: g++ 12 destroys a temporary argument of a call inside a
  // co_await expression twice.
  auto pending = app.runtime->on_own_thread(std::move(work));
  std::optional<Result<std::string>> outcome = co_await std::move(pending);
  if (!outcome) co_return Error{"The sign-in listener ended without a result"};
  co_return std::move(*outcome);
}

}  // namespace qm::signin
