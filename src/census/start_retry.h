// Starting a probe again when its start failed. A start can fail for the
// machine's moment (no memory or process slot free, Wine's loader busy), and
// the census gives up a scan whose probe cannot start; so a failed start is
// tried again, after a pause, before it counts.
#pragma once

#include <chrono>
#include <functional>

#include "platform/children.h"

namespace census {

// The pauses before the second and third tries.
constexpr std::chrono::milliseconds kStartRetryPauses[] = {std::chrono::milliseconds(100),
                                                           std::chrono::milliseconds(1000)};

// Runs `start` until it gives a run that started, or the pauses are used up,
// or `interrupted` answers true; gives the last run.
platform::ChildRun startWithRetries(const std::function<platform::ChildRun()>& start,
                                    const std::function<void(std::chrono::milliseconds)>& pause,
                                    const std::function<bool()>& interrupted);

}  // namespace census
