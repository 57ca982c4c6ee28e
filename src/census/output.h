// The census's three output forms and its progress line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "census/conflicts.h"
#include "census/result.h"

namespace census {

// One result as one line of JSON, line end included.
std::string jsonLine(const ModuleResult& result);
// All results as one JSON document, line end included, handed to `sink` in
// pieces, each probe's document as it is. The scan's class-ID conflicts
// close it, as "conflicts" beside "modules", when there are any.
void writeJsonDocument(const std::vector<ModuleResult>& results, const std::string& probeVersion,
                       const TextSink& sink, const std::vector<ConflictGroup>& conflicts = {});
// A table with a row per module, each followed by indented lines saying why
// it is not ok and what else was found, then a line per class-ID conflict
// and a closing count of the statuses. Under --deep (`deep`) a last column
// sums up what the module's audio classes offer; `long` lists each class
// under its row.
std::string table(const std::vector<ModuleResult>& results,
                  const std::vector<ConflictGroup>& conflicts = {}, bool deep = false,
                  bool longTable = false);
// The conflicts of a scan as the closing line of --jsonl output,
// {"conflicts":[{"id":CID,"classes":N,"modules":[PATH...]}...]}, line end
// included.
std::string conflictsLine(const std::vector<ConflictGroup>& conflicts);
// The same as lines of the table; empty when there are none.
std::string conflictLines(const std::vector<ConflictGroup>& conflicts);
// Fits one 80-column terminal line; starts with a carriage return and blanks
// out what an earlier line left.
std::string progressLine(std::size_t done, std::size_t total, const std::string& latest);
std::string clearedProgressLine();

}  // namespace census
