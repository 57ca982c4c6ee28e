/*
 * Turns scan results into a table for people, one JSON document, or JSON lines. The JSON forms are
 * joined from text pieces; the members on the scan's outcome come from one helper without braces,
 * so the document and the end line cannot drift apart. table() first gathers the rows and the
 * findings under them, then measures the columns, and only then writes, because a column's width
 * depends on its widest cell. Paths and findings pass through cell() there, so that what a module
 * put in them cannot break a row.
 */
#include "census/output.h"

#include <algorithm>
#include <map>

#include "census/checks.h"
#include "census/deep_part.h"
#include "census/document_scan.h"
#include "census/table_cell.h"
#include "text/terminal.h"

namespace census {
namespace {

using text::displayWidth;

// Under -v: enough of a probe's standard error to see why, not a screenful
// of a module's chatter.
constexpr std::size_t kStderrLinesShown = 20;

// Names and texts from modules may hold anything; a row is one line.
std::string cell(const std::string& text) { return text::terminalText(text); }

// The number of cells has to match the header table() builds: four, five with `deep`, six with
// `check` as well. Without `deep`, `check` has no effect.
std::vector<std::string> row(const ModuleResult& result, bool deep, bool check) {
  std::string vendor = "-", classes = "-";
  // A deep part that broke off leaves the report whole before it.
  const bool report = reportIsWhole(result.status) || (deep && !result.deep.instances.empty());
  // Without a usable report both cells keep their "-", the same mark a report shows when it lacks
  // that member.
  if (report) {
    // Noted as the probe's output was read; a cached document is read here.
    const DocumentSummary summary =
        result.summary ? *result.summary : summaryOf(examineDocument(result.document));
    if (summary.vendor) vendor = clippedCell(cell(*summary.vendor));
    // A vendor that is present but empty would leave a hole in the column.
    if (vendor.empty()) vendor = "-";
    if (summary.classCount) classes = std::to_string(*summary.classCount);
  }
  std::string status = statusName(result.status);
  if (result.cached) status += " (cached)";
  if (!deep) return {cell(result.path), vendor, classes, status};
  std::vector<std::string> cells = {cell(result.path), vendor, classes, status,
                                    cell(deepSummary(result.deep))};
  if (check) {
    const std::string summary = checksSummary(result.deep);
    cells.push_back(summary.empty() ? "-" : cell(summary));
  }
  return cells;
}

// Under a row of the long table: each class of the report, with what the
// deep scan found of it.
std::vector<std::string> classLines(const ModuleResult& result) {
  std::vector<std::string> lines;
  if (result.document.empty()) return lines;
  const std::vector<ClassName> classes = classNames(result.document);
  // Moves forward once alongside the classes, so the instances must be in ascending classIndex:
  // one out of order would be skipped and its findings left out. classIndex counts from 0, so
  // index 0 belongs to the line "class 1".
  auto instance = result.deep.instances.begin();
  for (std::size_t i = 0; i < classes.size(); ++i) {
    // Counted from 1, as every text counts classes.
    std::string line = "class " + std::to_string(i + 1) + " '" + clippedCell(classes[i].name) +
                       "' (" + clippedCell(classes[i].category) + ")";
    while (instance != result.deep.instances.end() && instance->classIndex < i) ++instance;
    if (instance != result.deep.instances.end() && instance->classIndex == i) {
      line += ": " + instanceSummary(instance->json);
    }
    lines.push_back(line);
    if (instance != result.deep.instances.end() && instance->classIndex == i) {
      for (const std::string& check : checkLines(instance->json)) {
        lines.push_back("  " + clippedCell(cell(check), 160));
      }
    }
  }
  return lines;
}

// Null, the mark for a value one side lacks, reads as "nothing", as does anything else that is not
// a string. An empty string still shows as a pair of quotes, so the two stay apart.
std::string shown(const Json& value) {
  return value.is_string() ? quoteJson(value.get<std::string>()) : "nothing";
}

std::string differenceText(const ModuleInfoDifference& difference) {
  // The field "class" stands for a whole class known to one side only; the null side is the one
  // that lacks it, and the other supplies the text in parentheses.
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

// The lines under a module's row: why it is not ok, and what else was found.
std::vector<std::string> findingLines(const ModuleResult& result) {
  std::vector<std::string> lines;
  if (!result.detail.empty()) lines.push_back("why: " + result.detail);
  if (!result.unblockHint.empty()) lines.push_back(result.unblockHint);
  for (const std::string& note : result.notes) lines.push_back("note: " + note);
  const ModuleInfoCheck& check = result.moduleinfo;
  if (check.state == ModuleInfoCheck::State::unreadable) {
    lines.push_back("moduleinfo.json is unreadable: " + check.why);
  }
  for (const ModuleInfoDifference& difference : check.differences) {
    lines.push_back("moduleinfo.json differs: " + differenceText(difference));
  }
  // The list of differences is capped, so the remainder is given as a number; otherwise a cut list
  // would pass for a full one.
  if (check.moreDifferences > 0) {
    lines.push_back("moduleinfo.json differs in " + std::to_string(check.moreDifferences) +
                    " more ways");
  }
  return lines;
}

std::string dumped(const Json& value) {
  // The indent of -1 keeps the text on one line, which a JSON line depends on. With the replace
  // handler, invalid UTF-8 becomes U+FFFD; the default handler would throw and lose the output.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json rootsJson(const std::vector<PathText>& roots) {
  Json list = Json::array();
  for (const PathText& root : roots) {
    Json item = {{"path", root.path}};
    // Present only when `path` does not give the name back exactly, so a reader has to prefer it
    // where it exists.
    if (!root.pathBytes.empty()) item["pathBytes"] = root.pathBytes;
    list.push_back(std::move(item));
  }
  return list;
}

// The members that say how far the scan came, without braces.
std::string completionMembers(const Completion& completion) {
  // "complete" is derived from the interruption and the unsearched places; `left` alone does not
  // change it.
  return std::string("\"complete\":") + (completion.complete() ? "true" : "false") +
         ",\"interrupted\":" + (completion.interrupted ? "true" : "false") +
         ",\"left\":" + std::to_string(completion.left) +
         ",\"leftPaths\":" + dumped(rootsJson(completion.leftPaths)) +
         ",\"unsearched\":" + std::to_string(completion.unsearched);
}

Json countsJson(const std::vector<std::size_t>& counts) {
  Json object = Json::object();
  for (std::size_t i = 0; i < kStatusCount; ++i) {
    // Every status gets a member, with 0 where `counts` is too short, so an unfilled summary still
    // yields the full set of names.
    object[statusName(static_cast<Status>(i))] = i < counts.size() ? counts[i] : 0;
  }
  return object;
}

Json conflictsJson(const std::vector<ConflictGroup>& conflicts) {
  Json groups = Json::array();
  for (const ConflictGroup& group : conflicts) {
    // "declarations" is a number of classes while "modules" is a list of paths, so one cannot be
    // worked out from the other's length.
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
  // The first member has no comma before it and the last none after it; callers add their own on
  // either side.
  return completionMembers(summary.completion) +
         ",\"counts\":" + dumped(countsJson(summary.counts)) +
         ",\"warnings\":" + dumped(Json(summary.warnings)) +
         ",\"passedOver\":" + dumped(passedOverJson(summary.passedOver)) +
         ",\"removed\":" + dumped(rootsJson(summary.removed));
}

void appendPadded(std::string& line, const std::string& text, std::size_t width) {
  line += text;
  // `width` must be at least the text's display width, or the unsigned subtraction wraps round to
  // a huge count. table() ensures this by taking each column's maximum. The 2 is the gap between
  // columns: "ok" in a column of width 6 gets 4 + 2 spaces.
  line.append(width - displayWidth(text) + 2, ' ');
}

}  // namespace

std::vector<std::size_t> countStatuses(const std::vector<const ModuleResult*>& results) {
  std::vector<std::size_t> counts(kStatusCount, 0);
  // The status value is used directly as the index, so the values of Status have to run from 0 to
  // below kStatusCount, and no pointer may be null.
  for (const ModuleResult* result : results) ++counts[static_cast<std::size_t>(result->status)];
  return counts;
}

std::string jsonLine(const ModuleResult& result) {
  // The result's own opening brace is cut off so that "type" can come first in the same object.
  // This relies on resultJson() giving text that starts with "{" and has at least one member to
  // follow the comma.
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
  // The opening piece ends inside the "modules" array, which the last piece closes. The sink has
  // to keep the pieces in order, and the text is valid JSON only once the last has been written.
  sink("{\"format\":" + std::to_string(kOutputFormat) + ",\"version\":" +
       quoteJson(summary.version) + ",\"roots\":" + dumped(rootsJson(summary.roots)) + "," +
       outcomeMembers(summary) + ",\"modules\":[");
  // Empty before the first result and a comma after that, so an empty list gives "[]" and no comma
  // trails.
  const char* separator = "";
  for (const ModuleResult& result : results) {
    sink(separator);
    writeResultJson(result, DocumentForm::value, true, sink);
    separator = ",";
  }
  sink("],\"conflicts\":" + dumped(conflictsJson(summary.conflicts)) + "}\n");
}

std::string endLine(const ScanSummary& summary) {
  // Conflicts are added here and not in outcomeMembers() because the JSON document places them
  // after its modules.
  return "{\"type\":\"end\"," + outcomeMembers(summary) +
         ",\"conflicts\":" + dumped(conflictsJson(summary.conflicts)) + "}\n";
}

std::vector<std::string> stderrLines(const std::string& text, std::size_t maxLines) {
  std::vector<std::string> lines;
  std::size_t more = 0;
  std::size_t at = 0;
  // Text ending in a line end adds no empty last line, since `at` then equals the size; blank
  // lines in between are kept and count towards the limit. With a limit of 2, "a\nb\nc\n" gives "|
  // a", "| b" and a line telling of 1 more.
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (lines.size() < maxLines) {
      lines.push_back("| " + line);
    } else {
      ++more;
    }
  }
  if (more > 0) {
    lines.push_back("| (" + std::to_string(more) + (more == 1 ? " more line" : " more lines") +
                    "; --json holds them all)");
  }
  return lines;
}

std::string table(const std::vector<ModuleResult>& results,
                  const std::vector<ConflictGroup>& conflicts, const Completion& completion,
                  const TableView& view) {
  // Nothing found where everything was searched: a sentence, not an empty
  // table.
  if (results.empty() && completion.complete() && view.passedOver.empty()) {
    // With no root to name, the sentence below would end after "in".
    if (view.roots.empty()) return "no VST 3 plug-ins found: there was no folder to search\n";
    std::string text = "no VST 3 plug-ins found in";
    const char* separator = " ";
    for (const std::string& root : view.roots) {
      text += separator + cell(root);
      separator = ", ";
    }
    return text + "\n";
  }
  std::vector<std::vector<std::string>> rows = {{"MODULE", "VENDOR", "CLASSES", "STATUS"}};
  if (view.deep) rows[0].push_back("OFFERS");
  if (view.deep && view.check) rows[0].push_back("CHECKS");
  // findings[r] belongs under rows[r]; the first, empty entry pairs with the header. Whatever adds
  // a row must add its findings too, or the lines end up under the wrong module.
  std::vector<std::vector<std::string>> findings = {{}};
  std::map<std::string, std::size_t> counts;
  for (const ModuleResult& result : results) {
    // Counted before the filter below, so the closing count covers modules whose rows are hidden.
    // The map puts the statuses in order of their names, not of Status.
    ++counts[statusName(result.status)];
    if (view.failedOnly && result.status == Status::ok) continue;
    rows.push_back(row(result, view.deep, view.deep && view.check));
    findings.push_back(view.longTable ? classLines(result) : std::vector<std::string>());
    for (std::string& line : findingLines(result)) findings.back().push_back(std::move(line));
    if (view.verbose && result.status != Status::ok) {
      for (std::string& line : stderrLines(result.stderrText, kStderrLinesShown)) {
        findings.back().push_back(std::move(line));
      }
    }
  }
  // Sized by the header, so no row may have more cells than it. Widths are display columns rather
  // than bytes, as names need not be ASCII.
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& cells : rows) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      widths[i] = std::max(widths[i], displayWidth(cells[i]));
    }
  }
  std::string text;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& cells = rows[r];
    std::string line;
    // The last cell is left out of the padding, so lines do not end in filler spaces.
    for (std::size_t i = 0; i + 1 < cells.size(); ++i) appendPadded(line, cells[i], widths[i]);
    line += cells.back();
    text += line + "\n";
    // Findings are cleaned here, in one place, whichever helper made them; lines from
    // stderrLines() have lost only their trailing carriage returns until now.
    for (const std::string& finding : findings[r]) text += "    " + cell(finding) + "\n";
  }
  // Conflict lines bring their own line ends and are empty when there are none, so no test is
  // needed.
  text += conflictLines(conflicts);
  text += std::to_string(results.size()) + (results.size() == 1 ? " module" : " modules");
  const char* separator = ": ";
  for (const auto& [status, count] : counts) {
    text += separator + std::to_string(count) + " " + status;
    separator = ", ";
  }
  // An interruption and unsearched places are told separately, since one scan can have both.
  if (completion.interrupted) {
    text += "; interrupted, " + std::to_string(completion.left) + " not scanned";
  }
  if (completion.unsearched > 0) {
    text += "; incomplete, " + std::to_string(completion.unsearched) +
            (completion.unsearched == 1 ? " place" : " places") + " not searched";
  }
  text += "\n";
  for (const PassedOver& module : view.passedOver) {
    text += "note: " + cell(module.path.path) + " was not scanned: " + cell(module.why) + "\n";
  }
  if (!view.roots.empty()) {
    text += "searched:";
    separator = " ";
    for (const std::string& root : view.roots) {
      text += separator + cell(root);
      separator = ", ";
    }
    text += "\n";
  }
  return text;
}

std::string conflictLines(const std::vector<ConflictGroup>& conflicts) {
  std::string text;
  for (const ConflictGroup& group : conflicts) {
    text += "class ID " + group.classId + " is declared by " + std::to_string(group.classes) +
            " classes, in:";
    const char* separator = " ";
    for (const std::string& path : group.paths) {
      text += separator + cell(path);
      separator = ", ";
    }
    text += "\n";
  }
  return text;
}

}  // namespace census
