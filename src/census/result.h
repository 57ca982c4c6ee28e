// What the census learns of one module, and its JSON form, which is the same
// in the output and in the cache.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "census/document_scan.h"
#include "census/path_name.h"

namespace census {

using Json = nlohmann::ordered_json;

// `instance`: under --deep, a class the module declares could not be
// created, initialised or activated. `missing`: a path named on the command
// line or in a --from list that does not exist; no probe ran for it.
// `checkFailed` comes last: the cache and the counts name statuses, and the
// ones before it keep their places.
enum class Status {
  ok,
  load,
  nofactory,
  factory,
  instance,
  crashed,
  timeout,
  badOutput,
  missing,
  checkFailed
};
constexpr std::size_t kStatusCount = 10;

const char* statusName(Status status);
bool statusFromName(const std::string& name, Status& status);

// One way a bundle's moduleinfo.json and the factory's report disagree about
// a class. `field` is "class" when the class is on one side only, else
// "name", "category", "vendor", "version" or "sub" (the report's names); a side that
// has no value (the class is missing there) is null.
struct ModuleInfoDifference {
  std::string classId;  // 32 hex digits, upper case
  std::string field;
  Json moduleinfo;  // a string, or null
  Json factory;     // a string, or null
};

// What a bundle's moduleinfo.json says against what its factory reported.
// Never changes the module's status. A module that is not ok has no report
// to compare with: its file is `unchecked`, or `unreadable`.
struct ModuleInfoCheck {
  enum class State { absent, matches, differs, unreadable, unchecked };
  State state = State::absent;
  std::string file;                               // the moduleinfo.json that was read, UTF-8
  std::vector<ModuleInfoDifference> differences;  // when it differs
  std::size_t moreDifferences = 0;                // past those listed, only counted
  std::string why;                                // when it is unreadable
  // The file's "Compatibility" list as [{"new":CID,"old":[CID...]}], the
  // classes each new class replaces; null when the file gives none.
  Json compatibility;
};

// Two or more classes that declare one class ID, in this module or in others
// of the same scan: a host cannot tell them apart. The modules are listed
// once, in the scan's entry for the ID (conflicts.h); a module names the ID
// only, or N modules sharing one would each list the other N-1.
struct ClassConflict {
  std::string classId;
  std::size_t classes = 0;  // of this module's classes, how many declare it
};

// One class as the deep scan found it: its place in the report's list and
// its `instance` value, compact JSON ({"status":...}).
struct ClassInstance {
  std::size_t classIndex = 0;
  std::string json;
};

// What the table shows of a module's document: its "vendor" where that is
// a string, its number of "classes" where that is a list, and of them the
// audio classes, counted, with the first few's names.
struct DocumentSummary {
  std::optional<std::string> vendor;
  std::optional<std::size_t> classCount;
  std::size_t audioClassCount = 0;
  std::vector<AudioClassFacts> audioClasses;
};

// What a run under --deep adds to the report (census/deep_part.h).
struct DeepPart {
  bool asked = false;     // the probe was asked for it
  bool finished = false;  // the probe said it went through every audio class
  // The module's entry point (named here) returned false: no class was made.
  std::string entryRefused;
  // In the report's order; a class the probe broke in has its status and
  // step here, the classes after it have none.
  std::vector<ClassInstance> instances;
  // The step the probe was at when the deep part broke off before its end,
  // whatever the module's status: a crash or hang in a check leaves the
  // module check-failed, with no step of its own, and the classes after
  // are still to be reached. Empty when the deep part ended; never kept.
  std::string brokenAt;
};

// What to do next about a module that is not ok: what the census does with
// it ("It will be skipped from now on") and the commands to run, each with
// what it does ("to try it again"). A command is never broken over lines.
struct NextCommand {
  std::string purpose;
  std::string command;
};
struct NextStep {
  std::string said;
  std::vector<NextCommand> commands;
  bool empty() const { return said.empty() && commands.empty(); }
};
// The step as one sentence, the commands in backquotes: the JSON's "next".
std::string nextStepText(const NextStep& step);

// How a module's file compares with the cache's last word on it: `fresh`
// ("new") when the cache had no row for it, `changed` when its size or time
// differ, `same` otherwise; `unknown` when no cache was read.
enum class Change { unknown, fresh, changed, same };
const char* changeName(Change change);

// The file a module's probe loads (inside its bundle, or the module itself)
// as this run found it: output only, made anew each run.
struct FileKey {
  PathText file;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970, as the cache keeps it
  Change change = Change::unknown;
};

struct ModuleResult {
  std::string path;       // UTF-8 for display, U+FFFD for what is not
  std::string pathBytes;  // the exact name in hex, when `path` is not it (see path_name.h)
  Status status = Status::badOutput;
  bool signalled = false;  // `code` is then the signal that ended the probe
  std::uint32_t code = 0;  // the probe's exit status
  double seconds = 0;
  double limit = 0;               // the time limit it ran under, in seconds
  std::uint64_t memoryLimit = 0;  // the memory limit it ran under, in bytes; 0: none
  // The probe's document as compact JSON text, empty when none parsed. Kept
  // as text, since a cached result is only ever copied to the output whole.
  std::string document;
  // Noted when the probe's output was examined, so that a report of
  // hundreds of megabytes is not read again for the table. Not cached: none
  // in a result from the cache.
  std::optional<DocumentSummary> summary;
  std::string stderrText;  // what the module and probe said, up to the cap
  bool stderrCut = false;
  bool cached = false;  // taken from the cache, not probed in this run
  // When the probe ended, in seconds since 1970 UTC (utc_time.h); 0 when
  // unknown (a result cached before results carried it).
  std::int64_t measured = 0;

  // The last step the probe said it began (see scan/steps.h), empty when it
  // said none: where a crash or a time-out happened.
  std::string step;
  // Why a module is not ok: a short stable code and one plain sentence.
  // Empty for an ok module.
  std::string reason;
  std::string detail;

  DeepPart deep;

  // Made anew by each run, never cached: what the files beside the module
  // and the other modules of the scan say of it.
  std::vector<std::string> notes;  // plain sentences about an ok module
  ModuleInfoCheck moduleinfo;
  std::vector<ClassConflict> conflicts;
  // A cached result the block list holds (cache/block_list.h).
  bool blocked = false;
  // What to do about it, as commands to run (next_step.h); empty for none.
  NextStep next;
  // The file loaded and its change; none for a path that does not exist.
  std::optional<FileKey> key;
};

// How a result's document is written: as the JSON value it is (the output),
// as a string holding its text (the old cache files), or left out as null
// (the cache, which keeps the document's text in a column of its own).
enum class DocumentForm { value, text, apart };

// One result as one JSON object, with no line end. `cached`, `blocked`, the
// notes, the moduleinfo check and the conflicts are part of the output only:
// a cache entry never says them.
std::string resultJson(const ModuleResult& result, DocumentForm form, bool forOutput);
// The same, given to `sink` in pieces: the document, which may be hundreds
// of megabytes, is handed over as it is, not copied into a larger string.
using TextSink = std::function<void(std::string_view)>;
void writeResultJson(const ModuleResult& result, DocumentForm form, bool forOutput,
                     const TextSink& sink);
// The output-only members, each led by a comma: empty when there are none.
std::string findingsJson(const ModuleResult& result);
// Reads a result written in the text form. False when the JSON is not one,
// or its document is not JSON.
bool resultFromJson(const Json& json, ModuleResult& result);

// How much of a cached deep part is read: every class's facts, checked to
// be JSON (a deep run writes them out as they are), or only whether it was
// asked, finished or refused (a plain run, which shows none of the classes).
enum class DeepRead { classes, outline };

// The deep part as resultJson writes it into a cached result, read as text:
// each class's facts are kept as they are written. False when the text is
// not of that shape, or (DeepRead::classes) not JSON, or nests deeper than
// a row may (kMaxJsonNesting, counting the row around it).
bool deepPartFromText(std::string_view text, DeepPart& deep, DeepRead read = DeepRead::classes);

// A JSON string literal; ill-formed UTF-8 is replaced.
std::string quoteJson(const std::string& text);

}  // namespace census
