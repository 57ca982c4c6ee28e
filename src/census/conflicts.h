// Class IDs declared more than once, in one module or across the modules of
// one scan: a host cannot tell such classes apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "census/result.h"

namespace census {

// One class ID, the modules that declare it (each once, in scan order) and
// how many classes do: a module may declare one ID a million times.
struct ConflictGroup {
  std::string classId;
  std::vector<std::string> paths;
  std::size_t classes = 0;
};

// The class IDs of an ok module's report, as written, in report order.
std::vector<std::string_view> reportClassIds(std::string_view document);

// Finds the conflicts among the ok results, sets each one's `conflicts`, and
// gives them grouped by class ID, in ID order.
std::vector<ConflictGroup> findConflicts(const std::vector<ModuleResult*>& results);

}  // namespace census
