// Why a module is not ok, said for the person at the keyboard: a short stable
// code (`reason`) and one plain sentence (`detail`) naming the file, the
// architecture, the library or the step. Nothing here runs the module's code:
// it reads the probe's result and the files on disk.
#pragma once

#include <string>

#include "census/discovery.h"
#include "census/result.h"

namespace census {

struct Diagnosis {
  std::string reason;
  std::string detail;
};

// Empty for an ok module.
Diagnosis diagnose(const Module& module, const ModuleResult& result);

// The words for a step record of the probe ("class 3", the fourth class:
// "reading class record 4"), empty for none or one it does not know. A step
// of the deep scan names its class as every text does, with the class's name
// from `document`, the report, where it has one.
std::string describeStep(const std::string& step, const std::string& document = {});

}  // namespace census
