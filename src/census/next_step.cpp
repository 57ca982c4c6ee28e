#include "census/next_step.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "census/cache/block_list.h"
#include "census/retry_rules.h"
#include "census/utc_time.h"

namespace census {
namespace {

// The largest --timeout takes (option_values.cpp).
constexpr double kMostSeconds = 1000000;

// Whole seconds, as longerTimeLimit gives them, never in an exponent form.
std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", seconds);
  return text;
}

std::string scanOptions(const NextStepContext& context) {
  return context.check ? " --check" : context.deep ? " --deep" : "";
}

}  // namespace

double longerTimeLimit(double limit) {
  return std::min(kMostSeconds, std::max(60.0, std::ceil(limit * 4)));
}

NextStep nextStep(const ModuleResult& result, const NextStepContext& context) {
  const bool stopped = result.status == Status::crashed || result.status == Status::timeout;
  // One that waited for a person is tried again on the next run anyway.
  if (!stopped || waitedForAPerson(result)) return {};
  const std::string path = shellQuotedPath(result, context.style);
  // What the block list does with it: only a cached, blocked result was
  // skipped; a new crash or hang is skipped from the next run on, where a
  // cache keeps it. A break in the deep part blocks the deep scan only: a
  // plain scan still lists the module.
  const std::string under = blocksDeepOnly(result) ? " under --deep" : "";
  NextStep step;
  if (result.blocked) {
    step.said = "it has been skipped" + under +
                (result.measured != 0 ? " since " + shortTimeText(result.measured, context.zoneOf)
                                      : std::string());
  } else if (context.blocksKept && isBlocked(result)) {
    step.said = "it will be skipped" + under + " from now on";
  }
  const std::string unblock = context.command + " --unblock " + path;
  const bool skipped = !step.said.empty();
  if (result.status == Status::timeout && result.limit < kMostSeconds && !result.step.empty()) {
    const std::string seconds = secondsText(longerTimeLimit(result.limit));
    // --rescan probes it though it is blocked; its result then takes the
    // block's place.
    const std::string longer = context.command + scanOptions(context) + " --timeout " + seconds +
                               (skipped ? " --rescan " : " ") + path;
    if (skipped) step.commands.push_back({"to try it again on the next scan", unblock});
    step.commands.push_back(
        {(skipped ? "to try it now with a time limit of " : "to try it with a time limit of ") +
             seconds + " s",
         longer});
    return step;
  }
  if (skipped) step.commands.push_back({"to try it again", unblock});
  return step;
}

}  // namespace census
