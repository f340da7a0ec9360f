// The hand-over from the splash window to the main window.
#pragma once

#include "base/runtime/runtime.h"
#include "core/app.h"

#include <chrono>

namespace qm::commands {

inline constexpr char kMainWindow[] = "main";
inline constexpr char kSplashWindow[] = "splashscreen";
inline constexpr std::chrono::milliseconds kSplashCloseDelay{100};

// Shows and focuses `main`, waits kSplashCloseDelay on the runtime's timer,
// then closes `splashscreen`. A missing window is skipped; the outcome of
// each window request is ignored.
runtime::Task<void> transition_to_main_window(AppHandle app);

}  // namespace qm::commands
