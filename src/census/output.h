// The census's three output forms and its progress line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "census/conflicts.h"
#include "census/result.h"

namespace census {

// How far a scan came: an interrupted one left modules unscanned, and every
// output form says so, lest it read as the whole census.
struct Completion {
  bool interrupted = false;
  std::size_t left = 0;  // modules found but not scanned
};

// One result as one line of JSON, line end included.
std::string jsonLine(const ModuleResult& result);
// All results as one JSON document, line end included, handed to `sink` in
// pieces, each probe's document as it is. "complete" tells whether every
// module found was scanned; when not, "interrupted" and "left" say why and
// how many were not. The scan's class-ID conflicts close it, as "conflicts"
// beside "modules", when there are any.
void writeJsonDocument(const std::vector<ModuleResult>& results, const std::string& probeVersion,
                       const TextSink& sink, const std::vector<ConflictGroup>& conflicts = {},
                       const Completion& completion = {});
// A table with a row per module, each followed by indented lines saying why
// it is not ok and what else was found, then a line per class-ID conflict
// and a closing count of the statuses, which says when the scan was
// interrupted. Under --deep (`deep`) a last column sums up what the
// module's audio classes offer; `longTable` lists each class under its row.
std::string table(const std::vector<ModuleResult>& results,
                  const std::vector<ConflictGroup>& conflicts = {},
                  const Completion& completion = {}, bool deep = false, bool longTable = false);
// The last line of --jsonl output, {"type":"end","complete":...}, with the
// same members as the JSON document's, line end included.
std::string endLine(const Completion& completion);
// The conflicts of a scan as the closing line of --jsonl output,
// {"conflicts":[{"id":CID,"classes":N,"modules":[PATH...]}...]}, line end
// included.
std::string conflictsLine(const std::vector<ConflictGroup>& conflicts);
// The same as lines of the table; empty when there are none.
std::string conflictLines(const std::vector<ConflictGroup>& conflicts);
}  // namespace census
