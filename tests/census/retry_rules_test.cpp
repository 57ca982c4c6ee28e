#include "census/retry_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using census::Status;

// Which time-outs are the machine's moment rather than the module's hang:
// those are tried once more, alone, before they count.
TEST(RetryRules, ATimeOutBeforeTheModuleRanIsTriedAgainAlone) {
  const struct {
    Status status;
    std::string step;
    bool tried;
  } cases[] = {
      {Status::timeout, "", true},      // the probe never said a step: a slow start
      {Status::timeout, "load", true},  // the loader still at work
      {Status::timeout, "init", false},
      {Status::timeout, "factory", false},
      {Status::timeout, "class 0: setActive", false},
      {Status::crashed, "", false},  // an end of its own, not the clock's
      {Status::crashed, "load", false},
      {Status::ok, "", false},
  };
  for (const auto& c : cases) {
    census::ModuleResult result;
    result.status = c.status;
    result.step = c.step;
    EXPECT_EQ(census::stoppedWhileLoading(result), c.tried)
        << census::statusName(c.status) << " at '" << c.step << "'";
  }
}

}  // namespace
