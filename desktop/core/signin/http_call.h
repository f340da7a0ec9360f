// One HTTP request of a sign-in command, run on the blocking pool.
#pragma once

#include "base/result.h"
#include "base/runtime/runtime.h"
#include "core/app.h"
#include "platform/http_client.h"

#include <string>

namespace qm::signin {

// Sends `request` with the application's HTTP client and yields the answer
// body as text, whatever the status; fails with the client's description.
runtime::Task<Result<std::string>> fetch_text(AppHandle app, platform::HttpRequest request);

}  // namespace qm::signin
