#include "census/cache/block_list.h"

#include <algorithm>
#include <cstdio>

#include "census/deep_part.h"
#include "census/output.h"
#include "census/retry_rules.h"
#include "census/utc_time.h"
#include "scan/steps.h"
#include "text/shell_quote.h"
#include "text/terminal.h"

namespace census {

bool blocksDeepOnly(const ModuleResult& result) {
  return result.deep.asked && isDeepStep(result.step);
}

namespace {

// A memory limit as it was given: in the largest unit that holds it whole.
std::string sizeText(std::uint64_t bytes) {
  const char* units = "KMGT";
  std::string unit;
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

std::string sinceText(const ModuleResult& result) {
  return result.measured != 0 ? utcShortText(result.measured) : "-";
}

}  // namespace

bool isBlocked(const ModuleResult& result) {
  return (result.status == Status::crashed || result.status == Status::timeout) &&
         !result.step.empty() && belongsToModule(result);
}

bool blocksEveryScan(const ModuleResult& result) {
  return isBlocked(result) && (result.step == scan::kStepLoad || result.step == scan::kStepInit ||
                               result.step == scan::kStepFactory);
}

std::string shellQuotedPath(const ModuleResult& result, PathStyle style) {
  if (style == PathStyle::windows) return text::windowsShellQuoted(result.path);
  std::string name;
  if (!nameFromText({result.path, result.pathBytes}, name)) name = result.path;
  return text::posixShellQuoted(name);
}

std::string blockedTable(const std::vector<ModuleResult>& blocked, const std::string& cacheName,
                         const std::string& unblockCommand, PathStyle style) {
  if (blocked.empty()) return "no blocked modules in " + text::terminalText(cacheName) + "\n";
  std::vector<std::vector<std::string>> rows = {{"MODULE", "STATUS", "SINCE", "LIMIT", "REASON"}};
  for (const ModuleResult& result : blocked) {
    std::string status = statusName(result.status);
    if (blocksDeepOnly(result)) status += " (--deep)";
    rows.push_back({text::terminalText(result.path), status, sinceText(result), limitText(result),
                    text::terminalText(result.reason)});
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& cells : rows) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      widths[i] = std::max(widths[i], text::displayWidth(cells[i]));
    }
  }
  std::string text;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i + 1 < rows[r].size(); ++i) {
      text += rows[r][i];
      text.append(widths[i] - text::displayWidth(rows[r][i]) + 2, ' ');
    }
    text += rows[r].back() + "\n";
    if (r == 0) continue;
    const ModuleResult& result = blocked[r - 1];
    if (!result.detail.empty()) text += "    why: " + text::terminalText(result.detail) + "\n";
    text += "    to try it again: " + unblockCommand + " " + shellQuotedPath(result, style) + "\n";
  }
  const std::string count = std::to_string(blocked.size()) +
                            (blocked.size() == 1 ? " blocked module" : " blocked modules");
  return text + count + " in " + text::terminalText(cacheName) + "\n";
}

std::string blockedPaths(const std::vector<ModuleResult>& blocked, PathStyle style) {
  std::string text;
  for (const ModuleResult& result : blocked) {
    std::string name;
    if (style == PathStyle::windows || !nameFromText({result.path, result.pathBytes}, name)) {
      name = result.path;
    }
    text += name;
    text += '\0';
  }
  return text;
}

std::string blockedJson(const std::vector<ModuleResult>& blocked, const std::string& cacheName) {
  Json list = Json::array();
  for (const ModuleResult& result : blocked) {
    Json item = {{"path", result.path}};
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
