/*
 * Decides which cached results block their module, and writes a list of such results as a table,
 * as NUL-ended names or as one JSON document. The tests go by the result alone, above all by its
 * status and step. The writers do not filter: they take the results the caller picked, in the
 * caller's order, and return text for the caller to print.
 */
#include "census/cache/block_list.h"

#include <algorithm>
#include <cstdio>

#include "census/deep_part.h"
#include "census/output.h"
#include "census/plugin_rows.h"
#include "census/retry_rules.h"
#include "census/table_layout.h"
#include "census/utc_time.h"
#include "scan/steps.h"
#include "text/shell_quote.h"
#include "text/terminal.h"

namespace census {

// The status is not looked at, so the answer means something only for a result that isBlocked
// accepts.
bool blocksDeepOnly(const ModuleResult& result) {
  return result.deep.asked && isDeepStep(result.step);
}

namespace {

// A memory limit as it was given: in the largest unit that holds it whole.
std::string sizeText(std::uint64_t bytes) {
  const char* units = "KMGT";
  std::string unit;
  // 536870912 divides twice, down to 512, and gives 512M; 1536 does not divide evenly and stays
  // 1536 without a unit. Zero would run through to 0T, but limitText does not pass it.
  for (int i = 0; i < 4 && bytes % 1024 == 0; ++i) {
    bytes /= 1024;
    unit = std::string(1, units[i]);
  }
  return std::to_string(bytes) + unit;
}

std::string limitText(const ModuleResult& result) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", result.limit);
  std::string text = std::string(seconds) + " s";
  if (result.memoryLimit != 0) text += ", " + sizeText(result.memoryLimit);
  return text;
}

std::string sinceText(const ModuleResult& result, ZoneOf zoneOf) {
  return result.measured != 0 ? shortTimeText(result.measured, zoneOf) : "-";
}

}  // namespace

// Cache::writeRow stores this answer in the row, and Cache::blocked and Cache::unblock ask again
// of the rows stored as blocked. A stricter rule therefore frees old rows at once, while a wider
// one does not reach rows already stored as not blocked.
bool isBlocked(const ModuleResult& result) {
  return (result.status == Status::crashed || result.status == Status::timeout) &&
         !result.step.empty() && belongsToModule(result);
}

// Cache::find relies on this to let a plain scan's row answer a deep scan, so a step belongs here
// only if both kinds of scan go through it.
bool blocksEveryScan(const ModuleResult& result) {
  return isBlocked(result) && (result.step == scan::kStepLoad || result.step == scan::kStepInit ||
                               result.step == scan::kStepFactory);
}

std::string shellQuotedPath(const ModuleResult& result, PathStyle style) {
  if (style == PathStyle::windows) return text::windowsShellQuoted(result.path);
  std::string name;
  // The exact bytes are rebuilt from path and pathBytes; where that fails the readable path stands
  // in, so a command is still shown.
  if (!nameFromText({result.path, result.pathBytes}, name)) name = result.path;
  return text::posixShellQuoted(name);
}

std::string blockedTable(const std::vector<ModuleResult>& blocked, const std::string& cacheName,
                         const std::string& unblockCommand, PathStyle style, std::size_t width,
                         const std::string& home, ZoneOf zoneOf) {
  if (blocked.empty()) return "no blocked modules in " + text::terminalText(cacheName) + "\n";
  const std::vector<TableColumn> columns = {{"MODULE", CellFit::cutLeft},
                                            {"STATUS", CellFit::wrap},
                                            {"SINCE", CellFit::wrap},
                                            {"LIMIT", CellFit::wrap},
                                            {"REASON", CellFit::wrap}};
  std::vector<TableGroup> groups;
  for (const ModuleResult& result : blocked) {
    const TablePlace place = tablePlace(result.path, {}, home, style);
    const std::string heading = place.folder.empty() ? std::string() : place.folder + ":";
    // Only the last group is compared, so modules of one folder share a heading only when they
    // follow one another: folders A, A, B, A make three groups.
    if (groups.empty() || groups.back().heading != heading) groups.push_back({heading, {}});
    std::string status = statusName(result.status);
    if (blocksDeepOnly(result)) status += " (--deep)";
    TableRow row{{place.path, status, sinceText(result, zoneOf), limitText(result), result.reason},
                 {}};
    if (!result.detail.empty()) row.details.push_back(labelledDetail(4, "why", result.detail));
    row.details.push_back(
        {"    to try it again: ", "`" + unblockCommand + " " + shellQuotedPath(result, style) + "`",
         "      ", true});
    groups.back().rows.push_back(std::move(row));
  }
  std::string text;
  for (const std::string& line : layOutTable(columns, groups, width)) text += line + "\n";
  const std::string count = std::to_string(blocked.size()) +
                            (blocked.size() == 1 ? " blocked module" : " blocked modules");
  for (const std::string& line : wrapWords(count + " in " + cacheName, width, {}, "  ")) {
    text += line + "\n";
  }
  return text;
}

std::string blockedPaths(const std::vector<ModuleResult>& blocked, PathStyle style) {
  std::string text;
  for (const ModuleResult& result : blocked) {
    std::string name;
    if (style == PathStyle::windows || !nameFromText({result.path, result.pathBytes}, name)) {
      name = result.path;
    }
    text += name;
    // A POSIX file name may hold spaces and line ends but no NUL, so the list can be split back
    // exactly. It is added as a character, since appending it as a string literal would add
    // nothing.
    text += '\0';
  }
  return text;
}

std::string blockedJson(const std::vector<ModuleResult>& blocked, const std::string& cacheName) {
  Json list = Json::array();
  for (const ModuleResult& result : blocked) {
    Json item = {{"path", result.path}};
    // An empty pathBytes, a zero time or memory limit and a false deep are left out, while an
    // empty detail is still written.
    if (!result.pathBytes.empty()) item["pathBytes"] = result.pathBytes;
    item["status"] = statusName(result.status);
    item["step"] = result.step;
    item["reason"] = result.reason;
    item["detail"] = result.detail;
    if (result.measured != 0) item["measured"] = utcText(result.measured);
    item["limit"] = result.limit;
    if (result.memoryLimit != 0) item["memoryLimit"] = result.memoryLimit;
    if (blocksDeepOnly(result)) item["deep"] = true;
    list.push_back(std::move(item));
  }
  const Json document = {
      {"format", kOutputFormat}, {"cache", cacheName}, {"blocked", std::move(list)}};
  return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace census
