// The --json document as one string, for tests that look at it whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "census/output.h"

namespace census_test {

inline std::string jsonDocument(const std::vector<census::ModuleResult>& results,
                                const std::string& probeVersion,
                                const std::vector<census::ConflictGroup>& conflicts = {}) {
  std::string text;
  census::writeJsonDocument(
      results, probeVersion, [&](std::string_view piece) { text += piece; }, conflicts);
  return text;
}

}  // namespace census_test
