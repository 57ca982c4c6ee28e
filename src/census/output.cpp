/*
 * Turns the results of a scan into the text the census puts out: a stream of JSON lines, one JSON
 * document, or a table for a person. The stream is startLine, a jsonLine for a result, then
 * endLine; writeJsonDocument hands the same facts to a sink piece by piece, and outcomeMembers
 * builds the part that the document and the end line share. The table is made in two stages:
 * table() gathers rows under folder headings with their detail lines, has them laid out to the
 * width, then appends wrapped sentences on duplicates, counts, changes and folders. No state is
 * kept between calls.
 */
#include "census/output.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "census/checks.h"
#include "census/deep_part.h"
#include "census/document_scan.h"
#include "census/plugin_rows.h"
#include "census/table_cell.h"
#include "census/table_layout.h"
#include "text/terminal.h"

namespace census {
namespace {

// Under -v: enough of a probe's standard error to see why, not a screenful
// of a module's chatter.
constexpr std::size_t kStderrLinesShown = 20;

// Names and texts from modules may hold anything; a row is one line.
std::string cell(const std::string& text) { return text::terminalText(text); }

// Marks after a status: the result came from the cache, or the module is new
// or changed since the last scan. "new" says something only where a last
// scan saw other modules: on the first, every module is new.
std::string statusCell(const ModuleResult& result, bool lastScanSeen) {
  // A result without a key gets neither "changed" nor "new", as there is nothing to tell the
  // change from.
  std::vector<std::string> marks;
  if (result.cached) marks.push_back("cached");
  if (result.key && result.key->change == Change::changed) marks.push_back("changed");
  if (result.key && result.key->change == Change::fresh && lastScanSeen) marks.push_back("new");
  std::string status = statusName(result.status);
  // The first mark opens the bracket and later ones follow a comma, so a cached and changed result
  // ends in " (cached, changed)". The closing bracket is added below only when there was a mark to
  // open one.
  for (std::size_t i = 0; i < marks.size(); ++i) status += (i ? ", " : " (") + marks[i];
  return marks.empty() ? status : status + ")";
}

// The cells must stay in the order of the columns that table() declares: module, plug-in, type,
// version, vendor, status. Names are cleaned for the terminal before they are clipped, so the
// clipping measures the text that will be shown.
std::vector<std::string> rowCells(const ModuleResult& result, const std::string& path, bool deep,
                                  bool lastScanSeen) {
  const PlugInCells plugIn = plugInCells(result, deep);
  return {path,
          clippedCell(cell(plugIn.names)),
          plugIn.type,
          clippedCell(cell(plugIn.version)),
          clippedCell(cell(plugIn.vendor)),
          statusCell(result, lastScanSeen)};
}

// The three parts are the lead of the first line, the text, and the lead of the lines it wraps
// onto. An indent of 4 puts wrapped lines at 6, so they do not look like new entries.
TableDetail plainDetail(std::size_t indent, const std::string& text) {
  return {std::string(indent, ' '), text, std::string(indent + 2, ' ')};
}

// Under a row of the long table: each class of the report, with what the
// deep scan found of it, its findings in words and its checks.
void addClassLines(const ModuleResult& result, std::vector<TableDetail>& details) {
  if (result.document.empty()) return;
  const std::vector<ClassName> classes = classNames(result.document);
  // Classes and instances are walked side by side, and this iterator only moves forward, so the
  // instances must be in ascending order of classIndex. With instances for classes 0 and 2 of
  // three, class 1 finds the iterator already at 2, counts as not reached, and gets its bare line.
  auto instance = result.deep.instances.begin();
  for (std::size_t i = 0; i < classes.size(); ++i) {
    // Counted from 1, as every text counts classes.
    std::string line = "class " + std::to_string(i + 1) + " '" + clippedCell(classes[i].name) +
                       "' (" + clippedCell(classes[i].category) + ")";
    while (instance != result.deep.instances.end() && instance->classIndex < i) ++instance;
    const bool reached = instance != result.deep.instances.end() && instance->classIndex == i;
    if (reached) line += ": " + instanceSummary(instance->json);
    details.push_back(plainDetail(4, line));
    // Without an instance there is no JSON to take findings or checks from; the class keeps just
    // its name and category.
    if (!reached) continue;
    for (const std::string& finding : findingSentences(instance->json)) {
      details.push_back(labelledDetail(6, "finding", finding));
    }
    for (const std::string& check : checkLines(instance->json)) {
      details.push_back(plainDetail(6, clippedCell(cell(check), 160)));
    }
  }
}

// An absent field is null and reads as nothing, while an empty string is still quoted, so the two
// can be told apart in a difference.
std::string shown(const Json& value) {
  return value.is_string() ? quoteJson(value.get<std::string>()) : "nothing";
}

std::string differenceText(const ModuleInfoDifference& difference) {
  // The field "class" stands for a whole class that only one side has, and the null side tells
  // which. The comparison gives a class the file lists without a name an empty string, not null,
  // so null on the file's side means the file lacks the class.
  if (difference.field == "class") {
    return difference.moduleinfo.is_null()
               ? "class " + difference.classId + " (" + shown(difference.factory) +
                     ") is reported by the factory but not listed in the file"
               : "class " + difference.classId + " (" + shown(difference.moduleinfo) +
                     ") is listed in the file but not reported by the factory";
  }
  const std::string field = difference.field == "sub" ? "sub-categories" : difference.field;
  return "class " + difference.classId + " " + field + ": " + shown(difference.moduleinfo) +
         " in the file, " + shown(difference.factory) + " from the factory";
}

// The lines under a module's row: why it is not ok and what to do, and
// what else was found.
void addFindingLines(const ModuleResult& result, std::vector<TableDetail>& details) {
  // What is wrong, what would mend it, and what to run: each command whole,
  // to paste into a shell, whatever the width.
  std::string why = result.detail;
  // The step's words come as a clause without capital or full stop, such as "it will be skipped
  // from now on". They are made a sentence of their own here and follow the detail, if there is
  // one.
  if (!result.next.said.empty()) {
    std::string said = result.next.said;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char beyond ASCII may have. The test above guarantees a first character.
    said[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(said[0])));
    why += (why.empty() ? "" : " ") + said + ".";
  }
  if (!why.empty()) details.push_back(labelledDetail(4, "why", why));
  for (const NextCommand& command : result.next.commands) {
    details.push_back(
        {"         " + command.purpose + ": ", "`" + command.command + "`", "           ", true});
  }
  for (const std::string& note : result.notes) details.push_back(labelledDetail(4, "note", note));
  const ModuleInfoCheck& check = result.moduleinfo;
  // An unreadable file was never compared, so it brings no differences. A file that could not be
  // checked against a report has its list and count cleared, and so adds no line here.
  if (check.state == ModuleInfoCheck::State::unreadable) {
    details.push_back(plainDetail(4, "moduleinfo.json is unreadable: " + check.why));
  }
  for (const ModuleInfoDifference& difference : check.differences) {
    details.push_back(plainDetail(4, "moduleinfo.json differs: " + differenceText(difference)));
  }
  // The list stops at kDifferencesListed and the rest are only counted: 1003 differences give 1000
  // lines and then "3 more ways".
  if (check.moreDifferences > 0) {
    details.push_back(plainDetail(
        4, "moduleinfo.json differs in " + std::to_string(check.moreDifferences) + " more ways"));
  }
}

std::string dumped(const Json& value) {
  // An indent of -1 keeps the JSON on one line, which the line format depends on. The replace
  // handler puts U+FFFD for bytes that are not UTF-8; the library's default would throw and lose
  // the output.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json rootsJson(const std::vector<PathText>& roots) {
  Json list = Json::array();
  for (const PathText& root : roots) {
    Json item = {{"path", root.path}};
    // The member is left out, not written empty, when there are no bytes to give, so a reader must
    // treat it as optional.
    if (!root.pathBytes.empty()) item["pathBytes"] = root.pathBytes;
    list.push_back(std::move(item));
  }
  return list;
}

// The members that say how far the scan came, without braces.
std::string completionMembers(const Completion& completion) {
  return std::string("\"complete\":") + (completion.complete() ? "true" : "false") +
         ",\"interrupted\":" + (completion.interrupted ? "true" : "false") +
         ",\"left\":" + std::to_string(completion.left) +
         ",\"leftPaths\":" + dumped(rootsJson(completion.leftPaths)) +
         ",\"unsearched\":" + std::to_string(completion.unsearched);
}

Json countsJson(const std::vector<std::size_t>& counts) {
  // A status that no module has is written as 0, so readers find the same members in each object.
  // A vector shorter than kStatusCount, even an empty one, also reads as zeros.
  Json object = Json::object();
  for (std::size_t i = 0; i < kStatusCount; ++i) {
    object[statusName(static_cast<Status>(i))] = i < counts.size() ? counts[i] : 0;
  }
  return object;
}

Json conflictsJson(const std::vector<ConflictGroup>& conflicts) {
  Json groups = Json::array();
  for (const ConflictGroup& group : conflicts) {
    groups.push_back(
        {{"cid", group.classId}, {"declarations", group.classes}, {"modules", group.paths}});
  }
  return groups;
}

Json passedOverJson(const std::vector<PassedOver>& modules) {
  Json list = Json::array();
  for (const PassedOver& module : modules) {
    Json item = {{"path", module.path.path}};
    if (!module.path.pathBytes.empty()) item["pathBytes"] = module.path.pathBytes;
    item["why"] = module.why;
    list.push_back(std::move(item));
  }
  return list;
}

// The members the JSON document and the end line share, without braces.
std::string outcomeMembers(const ScanSummary& summary) {
  // The text starts without a comma and ends without one, so a caller that writes members before
  // or after it must supply the comma itself.
  return completionMembers(summary.completion) +
         ",\"counts\":" + dumped(countsJson(summary.counts)) +
         ",\"warnings\":" + dumped(Json(summary.warnings)) +
         ",\"passedOver\":" + dumped(passedOverJson(summary.passedOver)) +
         ",\"removed\":" + dumped(rootsJson(summary.removed));
}

}  // namespace

std::vector<std::size_t> countStatuses(const std::vector<const ModuleResult*>& results) {
  // The status serves as the index, so the values of Status must run from 0 to kStatusCount - 1.
  // The pointers must not be null.
  std::vector<std::size_t> counts(kStatusCount, 0);
  for (const ModuleResult* result : results) ++counts[static_cast<std::size_t>(result->status)];
  return counts;
}

std::string jsonLine(const ModuleResult& result) {
  // The result's own opening brace is dropped so that "type" becomes the first member of the same
  // object: {"a":1} becomes {"type":"module","a":1}. This needs resultJson to start with the brace
  // and to hold at least one member, or the comma would be left dangling.
  return "{\"type\":\"module\"," + resultJson(result, DocumentForm::value, true).substr(1) + "\n";
}

std::string startLine(const ScanSummary& summary) {
  return "{\"type\":\"start\",\"format\":" + std::to_string(kOutputFormat) +
         ",\"version\":" + quoteJson(summary.version) +
         ",\"roots\":" + dumped(rootsJson(summary.roots)) +
         ",\"found\":" + std::to_string(summary.found) + "}\n";
}

void writeJsonDocument(const std::vector<ModuleResult>& results, const ScanSummary& summary,
                       const TextSink& sink) {
  // The document goes out in pieces, so it never has to be held whole as one string. The sink must
  // keep them in order, as no piece but the whole is valid JSON.
  sink("{\"format\":" + std::to_string(kOutputFormat) + ",\"version\":" +
       quoteJson(summary.version) + ",\"roots\":" + dumped(rootsJson(summary.roots)) + "," +
       outcomeMembers(summary) + ",\"modules\":[");
  // Empty before the first module and a comma before each later one, so no comma trails and no
  // results give an empty list.
  const char* separator = "";
  for (const ModuleResult& result : results) {
    sink(separator);
    writeResultJson(result, DocumentForm::value, true, sink);
    separator = ",";
  }
  sink("],\"conflicts\":" + dumped(conflictsJson(summary.conflicts)) + "}\n");
}

std::string endLine(const ScanSummary& summary) {
  // Conflicts are added here and not in outcomeMembers because the document writes them after its
  // modules, while the shared members come before.
  return "{\"type\":\"end\"," + outcomeMembers(summary) +
         ",\"conflicts\":" + dumped(conflictsJson(summary.conflicts)) + "}\n";
}

std::vector<std::string> stderrLines(const std::string& text, std::size_t maxLines) {
  std::vector<std::string> lines;
  std::size_t more = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a line break runs to the end of the text. A text that does end in a
    // break gives no empty line after it, as the loop stops there.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (lines.size() < maxLines) {
      lines.push_back("| " + line);
    } else {
      // Counting goes on to the end of the text so that the closing line gives the exact number.
      // With a limit of 2, "a\nb\nc\n" gives "| a", "| b" and "| (1 more line; --json holds them
      // all)", one line above the limit.
      ++more;
    }
  }
  if (more > 0) {
    lines.push_back("| (" + std::to_string(more) + (more == 1 ? " more line" : " more lines") +
                    "; --json holds them all)");
  }
  return lines;
}

namespace {

// Past this many, the modules gone since the last scan are counted, not
// named.
constexpr std::size_t kRemovedNamed = 10;

void addWrapped(std::string& text, const std::string& sentence, std::size_t width,
                const std::string& lead = {}, const std::string& nextLead = "  ") {
  for (const std::string& line : wrapWords(sentence, width, lead, nextLead)) text += line + "\n";
}

std::string folderList(const std::vector<std::string>& roots, const TableView& view) {
  std::string list;
  // tablePlace splits a module's path into folder and rest, so a made-up child "x" is added to get
  // the root itself back as the folder. Only this root is passed, so that another root containing
  // it cannot be taken as the folder instead.
  for (const std::string& root : roots) {
    // The whole root, the home folder shortened.
    const TablePlace place = tablePlace(root + (view.style == PathStyle::windows ? "\\x" : "/x"),
                                        {root}, view.home, view.style);
    list += (list.empty() ? "" : ", ") + place.folder;
  }
  return list;
}

// "since the last scan: 1 new, 1 changed, 2 removed", where a last scan
// was seen and something changed.
std::string changesSince(const std::vector<ModuleResult>& results, const TableView& view,
                         bool lastScanSeen) {
  std::size_t fresh = 0, changed = 0;
  for (const ModuleResult& result : results) {
    if (!result.key) continue;
    // The comparison adds 0 or 1.
    fresh += result.key->change == Change::fresh;
    changed += result.key->change == Change::changed;
  }
  // Without a last scan each module would count as new, which says nothing, so the line is left
  // out.
  if (!lastScanSeen || (fresh == 0 && changed == 0 && view.removed.empty())) return {};
  std::vector<std::string> parts;
  if (fresh) parts.push_back(std::to_string(fresh) + " new");
  if (changed) parts.push_back(std::to_string(changed) + " changed");
  if (!view.removed.empty()) parts.push_back(std::to_string(view.removed.size()) + " removed");
  std::string text = "since the last scan:";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : " ") + parts[i];
  return text;
}

}  // namespace

std::string table(const std::vector<ModuleResult>& results,
                  const std::vector<ConflictGroup>& conflicts, const Completion& completion,
                  const TableView& view) {
  const std::size_t width = view.width;
  const std::vector<std::string>& roots = view.roots;
  // Nothing found where everything was searched: a sentence, not an empty
  // table.
  if (results.empty() && completion.complete() && view.passedOver.empty()) {
    std::string text;
    if (roots.empty()) {
      addWrapped(text, "no VST 3 plug-ins found: there was no folder to search", width);
    } else {
      addWrapped(text, "no VST 3 plug-ins found in " + folderList(roots, view), width);
    }
    for (const PathText& gone : view.removed) {
      addWrapped(text, "removed since the last scan: " + gone.path, width);
    }
    return text;
  }
  // A module seen by a last scan: the changes against it mean something.
  bool lastScanSeen = !view.removed.empty();
  // This must be settled over all results before the first row is made, since statusCell needs it.
  // When each module is fresh and none was removed, the scan is taken for a first one and nothing
  // is marked "new".
  for (const ModuleResult& result : results) {
    if (result.key && (result.key->change == Change::same || result.key->change == Change::changed))
      lastScanSeen = true;
  }
  const std::vector<TableColumn> columns = {
      {"MODULE", CellFit::cutLeft}, {"PLUG-IN", CellFit::wrap}, {"TYPE", CellFit::wrap},
      {"VERSION", CellFit::wrap},   {"VENDOR", CellFit::wrap},  {"STATUS", CellFit::wrap}};
  std::vector<TableGroup> groups;
  // Being a map, it gives the closing count its statuses in alphabetical order, and only those
  // that occurred.
  std::map<std::string, std::size_t> counts;
  for (const ModuleResult& result : results) {
    // Counted before the failed-only filter, so the closing count still covers modules whose rows
    // are hidden.
    ++counts[statusName(result.status)];
    if (view.failedOnly && result.status == Status::ok) continue;
    const TablePlace place = tablePlace(result.path, roots, view.home, view.style);
    const std::string heading = place.folder.empty() ? std::string() : place.folder + ":";
    // Groups keep the order in which their folders first appear in the results, and a module joins
    // an earlier group even when others came between.
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const TableGroup& each) { return each.heading == heading; });
    if (group == groups.end()) {
      groups.push_back({heading, {}});
      // Adding a group may move the vector's storage, so the iterator is taken again from the new
      // end.
      group = groups.end() - 1;
    }
    TableRow row{rowCells(result, place.path, view.deep, lastScanSeen), {}};
    if (view.longTable) {
      addClassLines(result, row.details);
    } else if (view.deep && !result.deep.instances.empty() &&
               (result.status == Status::ok || result.status == Status::checkFailed ||
                result.deep.instances.size() > 1)) {
      // The one class that failed or broke off is said by the why line.
      std::string offers = deepSummary(result.deep);
      // The findings are counted last; -l says each in words.
      const auto endsWith = [&](const std::string& end) {
        return offers.size() >= end.size() &&
               offers.compare(offers.size() - end.size(), end.size(), end) == 0;
      };
      // At most one of these two tests holds: text ending in " findings" does not end in "
      // finding", and the first addition leaves a closing bracket at the end.
      if (endsWith(" finding")) offers += " (-l says it)";
      if (endsWith(" findings")) offers += " (-l says each)";
      if (offers != "-") row.details.push_back(labelledDetail(4, "offers", offers));
    }
    if (view.deep && view.check) {
      const std::string checks = checksSummary(result.deep);
      if (!checks.empty()) row.details.push_back(labelledDetail(4, "checks", checks));
    }
    addFindingLines(result, row.details);
    if (view.verbose && result.status != Status::ok) {
      for (const std::string& line : stderrLines(result.stderrText, kStderrLinesShown)) {
        // The line already starts with "| ", so only wrapped lines need the bar in their lead; the
        // bar then runs unbroken down the left side.
        row.details.push_back({"    ", line, "    | "});
      }
    }
    group->rows.push_back(std::move(row));
  }
  std::string text;
  for (const std::string& line : layOutTable(columns, groups, width)) text += line + "\n";
  for (const std::string& sentence :
       duplicateSentences(conflicts, results, roots, view.home, view.style)) {
    addWrapped(text, sentence, width);
  }
  std::string count =
      std::to_string(results.size()) + (results.size() == 1 ? " module" : " modules");
  // The colon comes before the first status only, so no results leave a plain "0 modules".
  const char* separator = ": ";
  for (const auto& [status, number] : counts) {
    count += separator + std::to_string(number) + " " + status;
    separator = ", ";
  }
  if (completion.interrupted) {
    // Modules left unscanned have no result and are not in the number of modules before this.
    count += "; interrupted, " + std::to_string(completion.left) + " not scanned";
  }
  if (completion.unsearched > 0) {
    count += "; incomplete, " + std::to_string(completion.unsearched) +
             (completion.unsearched == 1 ? " place" : " places") + " not searched";
  }
  addWrapped(text, count, width);
  addWrapped(text, changesSince(results, view, lastScanSeen), width);
  for (std::size_t i = 0; i < view.removed.size() && i < kRemovedNamed; ++i) {
    const TablePlace place = tablePlace(view.removed[i].path, roots, view.home, view.style);
    addWrapped(text, "removed since the last scan: " + place.path + " in " + place.folder, width);
  }
  // With 13 removed, ten are named above and this says "and 3 more removed".
  if (view.removed.size() > kRemovedNamed) {
    addWrapped(text,
               "and " + std::to_string(view.removed.size() - kRemovedNamed) +
                   " more removed (--json lists them all)",
               width);
  }
  for (const PassedOver& module : view.passedOver) {
    addWrapped(text, "note: " + module.path.path + " was not scanned: " + module.why, width);
  }
  if (!roots.empty()) addWrapped(text, "searched: " + folderList(roots, view), width);
  return text;
}

}  // namespace census
