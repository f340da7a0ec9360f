// Builds the application configuration on a thread of its own with an 8 MiB
// stack, and waits for it.
#pragma once

#include "app/config/app_context.h"
#include "base/result.h"

#include <cstddef>
#include <functional>

namespace qm::app {

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// The built configuration, or the fatal text: "unable to create thread with
// 8MiB stack: " and the system's error when the thread cannot start, or the
// text saying that building the configuration failed.
Result<config::AppContext> build_context_on_config_thread(
    const std::function<config::AppContext()>& build = {});

}  // namespace qm::app
