// The census's three output forms and its progress line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "census/conflicts.h"
#include "census/path_name.h"
#include "census/result.h"

namespace census {

// The number of the machine format (--json, --jsonl), raised whenever a
// member is removed, renamed or changes its meaning, so that a host can
// refuse output it was not written for. Members may be added within one
// number.
constexpr int kOutputFormat = 1;

// How far a scan came: an interrupted one left modules unscanned, and a
// folder discovery could not read may hold modules never found; every
// output form says so, lest it read as the whole census.
struct Completion {
  bool interrupted = false;
  std::size_t left = 0;             // modules found but not scanned
  std::vector<PathText> leftPaths;  // which, in the order of their paths
  std::size_t unsearched = 0;       // places discovery could not search (its warnings)
  bool complete() const { return !interrupted && unsearched == 0; }
};

// A module found and not scanned, and why (a 32-bit plug-in in the 32-bit
// programs' folder, which this 64-bit build cannot load).
struct PassedOver {
  PathText path;
  std::string why;
};

// What the machine format says of a scan as a whole: the --json document's
// members beside "modules", and the --jsonl start and end lines.
struct ScanSummary {
  std::string version;          // the census's, which is the probe's
  std::vector<PathText> roots;  // the folders and files searched
  std::size_t found = 0;        // modules discovery found
  Completion completion;
  std::vector<std::size_t> counts;    // results per status, in Status order
  std::vector<std::string> warnings;  // what went to stderr before the results, names exact
  std::vector<ConflictGroup> conflicts;
  std::vector<PassedOver> passedOver;
  // Modules the cache held below the roots that are gone (and forgotten).
  std::vector<PathText> removed;
};

// Results per status, in Status order, every status present.
std::vector<std::size_t> countStatuses(const std::vector<const ModuleResult*>& results);

// One result as one line of --jsonl output, {"type":"module",...}, line end
// included.
std::string jsonLine(const ModuleResult& result);
// The first line of --jsonl output, written once discovery has ended:
// {"type":"start","format":1,"version":V,"roots":[...],"found":N}.
std::string startLine(const ScanSummary& summary);
// All results as one JSON document, line end included, handed to `sink` in
// pieces, each probe's document as it is: the format, the version, the
// roots, how complete the scan is, the counts and warnings, "modules", then
// the scan's class-ID conflicts.
void writeJsonDocument(const std::vector<ModuleResult>& results, const ScanSummary& summary,
                       const TextSink& sink);
// What the table shows beyond the rows and the count.
struct TableView {
  std::size_t width = 80;              // the terminal's columns: the table fits them
  std::string home;                    // the user's home folder, shown as "~"; empty: none
  PathStyle style = PathStyle::posix;  // how the paths shown are written
  std::vector<PathText> removed;       // modules gone since the last scan (and forgotten)
  bool deep = false;                   // a last column sums up what the audio classes offer
  bool check = false;                  // and one more sums up the checks
  bool longTable = false;              // each class listed under its row
  bool verbose = false;            // the probe's standard error under each module that is not ok
  bool failedOnly = false;         // rows only for modules that are not ok; the count is of all
  std::vector<std::string> roots;  // the folders searched, named last
  std::vector<PassedOver> passedOver;  // named before them
};

// A table in the view's width with a row per module under the folder it was
// found in (its path from there, its plug-ins' names, type, versions and
// vendor, its status), each followed by indented lines saying why it is not
// ok, what to do, and what else was found; then a sentence for each set of
// modules that declare the same plug-in, a closing count of the statuses,
// which says when the scan was interrupted or a place not searched, and
// what changed since the last scan, the modules gone, a note for each
// module passed over, and the folders searched.
std::string table(const std::vector<ModuleResult>& results,
                  const std::vector<ConflictGroup>& conflicts = {},
                  const Completion& completion = {}, const TableView& view = {});
// The probe's standard error as lines under a row, cleaned, at most
// `maxLines` of them and a line saying how many more there were.
std::vector<std::string> stderrLines(const std::string& text, std::size_t maxLines);
// The last line of --jsonl output, always written: {"type":"end",...} with
// the completeness, counts, warnings and conflicts of the JSON document,
// line end included.
std::string endLine(const ScanSummary& summary);
}  // namespace census
