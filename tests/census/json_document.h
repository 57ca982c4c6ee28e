// The --json document as one string, for tests that look at it whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "census/output.h"

namespace census_test {

inline std::string jsonDocument(const std::vector<census::ModuleResult>& results,
                                const std::string& version,
                                const std::vector<census::ConflictGroup>& conflicts = {}) {
  census::ScanSummary summary;
  summary.version = version;
  summary.conflicts = conflicts;
  std::vector<const census::ModuleResult*> all;
  for (const auto& result : results) all.push_back(&result);
  summary.counts = census::countStatuses(all);
  std::string text;
  census::writeJsonDocument(results, summary, [&](std::string_view piece) { text += piece; });
  return text;
}

}  // namespace census_test
