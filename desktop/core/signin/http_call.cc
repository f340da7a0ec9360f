#include "core/signin/http_call.h"

#include "core/signin/guarded_work.h"
#include "core/signin/text_encoding.h"

#include <memory>
#include <optional>
#include <utility>

namespace qm::signin {

runtime::Task<Result<std::string>> fetch_text(AppHandle app, platform::HttpRequest request) {
  if (!app.http || !app.runtime) co_return Error{"The HTTP client is not available"};
  // Exceptions stay inside the work, so that no co_await sits in a try block.
  auto work = guarded<platform::HttpResponse>(
      [http = app.http, request = std::move(request)] { return http->send(request); },
      "The HTTP request failed");
  // On a thread of its own: a slow server holds up no other command.
  // The call is a statement of its own: g++ 12 destroys a temporary
  // argument of a call inside a co_await expression twice.
  auto pending = app.runtime->on_own_thread(std::move(work));
  std::optional<Result<platform::HttpResponse>> answer = co_await std::move(pending);
  if (!answer) co_return Error{"The HTTP request ended without an answer"};
  if (!answer->ok()) co_return Error{answer->error()};
  const platform::HttpResponse& response = answer->value();
  co_return decode_body(response.body, response.content_type);
}

}  // namespace qm::signin
