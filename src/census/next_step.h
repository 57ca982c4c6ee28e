// What to do next about a module that is not ok, as a command to run: the
// part of an explanation that depends on the run (whether a cache keeps the
// block list, which cache, which kind of scan, the time limit), so it is
// made anew on each run and never cached, while `detail` says what is wrong
// with the module and what would mend it. Pure: results and settings in,
// the step out.
#pragma once

#include <string>

#include "census/path_name.h"
#include "census/result.h"
#include "census/utc_time.h"

namespace census {

struct NextStepContext {
  // The census as the user runs it, naming the cache where an option named
  // one: "vstcensus", "vstcensus --cache '/x/cache'".
  std::string command = "vstcensus";
  bool blocksKept = false;  // a cache is written: a crash or hang is skipped from now on
  bool deep = false;        // the kind of scan, which a command to try again repeats
  bool check = false;
  PathStyle style = PathStyle::posix;
  ZoneOf zoneOf = utcZone;  // the zone a time is said in
};

// A longer time limit to suggest after a time-out under `limit` seconds:
// four times as long, in whole seconds, at least 60 and at most the
// largest --timeout takes.
double longerTimeLimit(double limit);

// The step, empty where there is nothing to run: a crash or hang that is
// skipped from now on and the command that tries it again, a time-out and
// the command that gives it longer.
NextStep nextStep(const ModuleResult& result, const NextStepContext& context);

}  // namespace census
