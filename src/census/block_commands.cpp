/*
 * Carries out the two commands on the block list and turns each outcome into an exit status. Both
 * look first whether the cache file exists, and without one they go straight to reporting an empty
 * result. Otherwise they open a CacheStore, copy the results out and close it before any output is
 * written, so a slow reader of the output does not keep the cache open.
 */
#include "census/block_commands.h"

#include <optional>

#include "census/cache/block_list.h"
#include "census/cache/cache_store.h"
#include "census/discovery.h"
#include "census/exit_status.h"
#include "census/messages.h"
#include "census/output.h"
#include "census/path_name.h"
#include "census/table_layout.h"
#include "census/utc_time.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace census {
namespace {

PathStyle nativeStyle() { return platform::kWindowsPaths ? PathStyle::windows : PathStyle::posix; }

// Where there is no cache, nothing is blocked, and nothing is made: no
// file, no folder.
bool nothingThere(const BlockListCache& cache) { return platform::isMissing(cache.file); }

CacheSettings settingsOf(const BlockListCache& cache) {
  CacheSettings settings;
  settings.file = cache.file;
  settings.name = cache.name;
  settings.probe = cache.probe;
  settings.optional = true;
  // Fractions of a second survive down to the millisecond: 10 gives 10000 and 0.25 gives 250.
  settings.waitMilliseconds = static_cast<int>(cache.waitSeconds * 1000);
  return settings;
}

// Nothing, or the exit status when the cache cannot be opened.
std::optional<int> openStore(CacheStore& store, const BlockListCache& cache, bool reading) {
  if (reading ? store.openForReading() : store.open()) return std::nullopt;
  // Without a reason from the store nothing is printed here, but the caller still gets a status
  // and must stop.
  if (!store.unusable().empty()) {
    say("cannot use the cache " + cache.name + " (" + store.unusable() + ")");
  }
  return kExitUsage;
}

// Whether the module at the path is still the file that was probed: a
// module changed or removed since is tried again by the next scan anyway.
bool unchangedOnDisk(const platform::NativeString& path, const ModuleStamp& stamp) {
  const Discovery found = discoverModules({path}, platform::kBundleLayout);
  // A path that now yields no module, or several, counts as changed. The count is tested first, so
  // modules[0] is read only where it exists.
  return found.modules.size() == 1 && stampOf(found.modules[0]) == stamp;
}

// When this runs for --unblock the store is already closed, so kExitIncomplete tells of a lost
// report, not of blocks left in place.
int written(const std::string& text) {
  if (writeOutput(text)) return kExitOk;
  say("cannot write the results: " + outputProblem());
  return kExitIncomplete;
}

std::string unblockedText(const std::vector<platform::NativeString>& paths,
                          const std::vector<std::vector<ModuleResult>>& unblocked) {
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Entry i of `unblocked` belongs to path i, so both vectors need the same length. An empty
    // list gives this one line and none from the loop below.
    if (unblocked[i].empty()) {
      text += "not blocked: " + text::terminalText(pathText(paths[i]).path) +
              (platform::isMissing(paths[i]) ? " (there is no such file or folder)" : "") + "\n";
    }
    for (const ModuleResult& result : unblocked[i]) {
      text += "unblocked: " + text::terminalText(result.path) + " (" + statusName(result.status) +
              (result.measured != 0 ? " since " + shortTimeText(result.measured, localZone) : "") +
              ")\n";
    }
  }
  return text;
}

std::string unblockedJson(const std::vector<platform::NativeString>& paths,
                          const std::vector<std::vector<ModuleResult>>& unblocked,
                          const std::string& cacheName) {
  Json done = Json::array(), none = Json::array();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (unblocked[i].empty()) {
      const PathText name = pathText(paths[i]);
      Json item = {{"path", name.path}};
      if (!name.pathBytes.empty()) item["pathBytes"] = name.pathBytes;
      if (platform::isMissing(paths[i])) item["missing"] = true;
      none.push_back(std::move(item));
    }
    for (const ModuleResult& result : unblocked[i]) {
      Json item = {{"path", result.path}};
      if (!result.pathBytes.empty()) item["pathBytes"] = result.pathBytes;
      item["status"] = statusName(result.status);
      done.push_back(std::move(item));
    }
  }
  const Json document = {
      {"format", kOutputFormat}, {"cache", cacheName}, {"unblocked", done}, {"notBlocked", none}};
  // Compact, on one line. A byte that is not UTF-8 comes out as U+FFFD; with the library's default
  // handler dump would throw.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

int listBlocked(const BlockListCache& cache, ListForm form) {
  std::vector<ModuleResult> blocked;
  if (!nothingThere(cache)) {
    CacheStore store(settingsOf(cache));
    if (const auto status = openStore(store, cache, true)) return *status;
    blocked = store.blocked(unchangedOnDisk);
    store.close();
  }
  switch (form) {
    case ListForm::json:
      return written(blockedJson(blocked, cache.name));
    case ListForm::paths:
      return written(blockedPaths(blocked, nativeStyle()));
    case ListForm::table:
      break;
  }
  // Only the table depends on the output's width and the home folder, so the other forms have
  // returned before either is asked for.
  const std::size_t columns = platform::outputColumns();
  // "~" is how POSIX shells write the home folder, as the scan's table has it.
  const std::string home = platform::kWindowsPaths
                               ? std::string()
                               : platform::toUtf8(platform::environmentValue("HOME"));
  // Where outputColumns gives 0 the default width stands in. Times are in the local zone here,
  // while blockedJson gives UTC.
  return written(blockedTable(blocked, cache.name, cache.unblockCommand, nativeStyle(),
                              columns != 0 ? columns : kDefaultTableWidth, home, localZone));
}

int unblockModules(const BlockListCache& cache, const std::vector<platform::NativeString>& paths,
                   bool json) {
  // One empty list per path from the start: with no cache file, each path is still reported as not
  // blocked.
  std::vector<std::vector<ModuleResult>> unblocked(paths.size());
  if (!nothingThere(cache)) {
    CacheStore store(settingsOf(cache));
    if (const auto status = openStore(store, cache, false)) return *status;
    const auto done = store.unblock(paths);
    store.close();
    // No value is a failure; a value whose lists are all empty is a success that found nothing to
    // unblock.
    if (!done) {
      say("nothing was unblocked");
      return kExitNotOk;
    }
    unblocked = *done;
  }
  return written(json ? unblockedJson(paths, unblocked, cache.name)
                      : unblockedText(paths, unblocked));
}

}  // namespace census
