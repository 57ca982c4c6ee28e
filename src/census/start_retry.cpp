/*
 * Makes one try more than there are pauses, and hands back the last run even if that failed too.
 */
#include "census/start_retry.h"

namespace census {

platform::ChildRun startWithRetries(const std::function<platform::ChildRun()>& start,
                                    const std::function<void(std::chrono::milliseconds)>& pause,
                                    const std::function<bool()>& interrupted) {
  platform::ChildRun run = start();
  for (const std::chrono::milliseconds wait : kStartRetryPauses) {
    if (run.end != platform::ChildRun::End::notStarted || interrupted()) break;
    pause(wait);
    // Asked again because an interruption may come during the pause.
    if (interrupted()) break;
    run = start();
  }
  return run;
}

}  // namespace census
