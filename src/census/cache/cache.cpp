#include "census/cache/cache.h"

#include <algorithm>

#include "census/cache/block_list.h"
#include "census/cache/journal.h"
#include "census/deep_part.h"
#include "census/json_nesting.h"
#include "census/path_name.h"
#include "census/retry_rules.h"

namespace census {
namespace {

// The key of a result read back: its exact name, as the platform compares it.
bool keyOf(const ModuleResult& result, std::string& key) {
  platform::NativeString name;
  if (!nameFromText({result.path, result.pathBytes}, name)) return false;
  key = platform::pathKey(name);
  return true;
}

}  // namespace

// A module file was examined when it was found; a bundle's file is inside it.
ModuleStamp stampOf(const Module& module) {
  if (module.file == module.path) return {module.status.size, module.status.modified};
  platform::FileStatus status;
  if (!platform::fileStatus(module.file, status)) return {};
  return {status.size, status.modified};
}

bool Cache::readEntry(const Json& json, std::string& key, Entry& entry) const {
  if (!json.is_object()) return false;
  const auto size = json.find("size");
  const auto modified = json.find("modified");
  const auto stored = json.find("result");
  if (size == json.end() || !size->is_number_unsigned() || modified == json.end() ||
      !modified->is_number_integer() || stored == json.end()) {
    return false;
  }
  entry.stamp.size = size->get<std::uint64_t>();
  entry.stamp.modified = modified->get<std::int64_t>();
  return resultFromJson(*stored, entry.result) && keyOf(entry.result, key);
}

bool Cache::load(const std::string& text, std::string& problem) {
  if (!nestsWithin(text)) {
    problem = "values nest more than " + std::to_string(kMaxJsonNesting) + " deep";
    return false;
  }
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) {
    problem = "not valid JSON";
    return false;
  }
  const auto format = json.is_object() ? json.find("vstcensusCache") : json.end();
  if (format == json.end() || !format->is_number_integer()) {
    problem = "not a vstcensus cache file";
    return false;
  }
  // Another format: nothing to use, nothing to say.
  if (!readsCacheFormat(format->get<std::int64_t>())) return true;
  if (!json.contains("probe") || !json.contains("modules") || !json["modules"].is_array()) {
    problem = "not a vstcensus cache file";
    return false;
  }
  if (json["probe"] != probeVersion_) return true;  // written by another probe

  std::map<std::string, Entry> entries;
  for (const Json& item : json["modules"]) {
    Entry entry;
    std::string key;
    if (!readEntry(item, key, entry)) {
      problem = "an entry is damaged";
      return false;
    }
    entries[key] = std::move(entry);
  }
  entries_ = std::move(entries);
  return true;
}

// One entry a line, so the file can be read and compared by eye.
std::string Cache::text() const {
  std::string text = "{\"vstcensusCache\":" + std::to_string(kCacheFormat) +
                     ",\"probe\":" + quoteJson(probeVersion_) + ",\"modules\":[";
  const char* separator = "\n";
  for (const auto& [key, entry] : entries_) {
    text += separator;
    text += journalEntryLine(entry.result, entry.stamp);
    separator = ",\n";
  }
  return text + "]}\n";
}

std::size_t Cache::merge(const std::string& journal, std::size_t& damaged) {
  return readJournal(journal, probeVersion_, damaged, [&](const Json& json) {
    Entry entry;
    std::string key;
    if (!readEntry(json, key, entry)) return false;
    entries_[key] = std::move(entry);
    changed_ = true;
    return true;
  });
}

namespace {

// A probe that crashed or was stopped before it told its first step never
// ran any of the module's code: the machine ended it (a memory limit too
// small to start, a loader that failed, another process), not the module.
bool endedBeforeTheModule(const ModuleResult& result) {
  return (result.status == Status::crashed || result.status == Status::timeout) &&
         result.step.empty();
}

// A failure under a memory limit may be the limit's doing: more memory, or
// none, may mend it.
bool mayNeedMoreMemory(const ModuleResult& result, std::uint64_t memoryLimit) {
  return result.status != Status::ok && result.memoryLimit != 0 &&
         (memoryLimit == 0 || memoryLimit > result.memoryLimit);
}

}  // namespace

std::optional<ModuleResult> Cache::find(const platform::NativeString& path,
                                        const ModuleStamp& stamp, double limit,
                                        std::uint64_t memoryLimit, bool deep) const {
  const auto found = entries_.find(platform::pathKey(path));
  if (found == entries_.end()) return std::nullopt;
  const Entry& entry = found->second;
  if (deep && !entry.result.deep.asked) return std::nullopt;  // its classes were never created
  // An updated module may have been mended.
  if (!(entry.stamp == stamp)) return std::nullopt;
  ModuleResult result = entry.result;
  // A deep part that broke blocks the deep part only.
  if (!deep) plainView(result);
  // A module that hung may only have needed more time than it was given.
  if (result.status == Status::timeout && limit > result.limit) return std::nullopt;
  if (endedBeforeTheModule(result) || mayNeedMoreMemory(result, memoryLimit)) {
    return std::nullopt;
  }
  // A failure for want of another file may be mended once it is installed,
  // and one the machine caused once the machine is better, neither of which
  // the module's stamp shows (census/retry_rules.h).
  if (!belongsToModule(result)) return std::nullopt;
  result.cached = true;
  return result;
}

void Cache::store(const ModuleResult& result, const ModuleStamp& stamp) {
  std::string key;
  if (!keyOf(result, key)) return;  // named by pathText, so it always reads back
  Entry& entry = entries_[key];
  entry.stamp = stamp;
  entry.result = result;
  entry.result.cached = false;
  changed_ = true;
}

namespace {

// Whether the path is the root or lies below it, compared as the platform
// compares names (on Windows the keys are UTF-16, without case).
bool isWithin(const platform::NativeString& path, const platform::NativeString& root) {
  const std::string pathKey = platform::pathKey(path), rootKey = platform::pathKey(root);
  if (root.empty() || path.size() < root.size() ||
      pathKey.compare(0, rootKey.size(), rootKey) != 0) {
    return false;
  }
  if (path.size() == root.size()) return true;
  const auto separator = [](platform::NativeChar c) {
    return c == '/' || (platform::kWindowsPaths && c == '\\');
  };
  return separator(path[root.size()]) || separator(root.back());
}

}  // namespace

std::size_t Cache::forget(const std::vector<platform::NativeString>& roots,
                          const std::function<bool(const platform::NativeString&)>& gone) {
  std::size_t forgotten = 0;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    platform::NativeString name;
    const bool known =
        nameFromText({entry->second.result.path, entry->second.result.pathBytes}, name);
    const bool below = known && std::any_of(roots.begin(), roots.end(),
                                            [&](const auto& root) { return isWithin(name, root); });
    if (below && gone(name)) {
      entry = entries_.erase(entry);
      ++forgotten;
    } else {
      ++entry;
    }
  }
  changed_ = changed_ || forgotten > 0;
  return forgotten;
}

}  // namespace census

namespace census {

std::vector<ModuleResult> Cache::blocked(const StampCheck& unchanged) const {
  std::vector<ModuleResult> blocked;
  for (const auto& [key, entry] : entries_) {
    platform::NativeString name;
    if (isBlocked(entry.result) &&
        nameFromText({entry.result.path, entry.result.pathBytes}, name) &&
        unchanged(name, entry.stamp)) {
      blocked.push_back(entry.result);
    }
  }
  return blocked;
}

std::vector<ModuleResult> Cache::unblock(const platform::NativeString& path) {
  std::vector<ModuleResult> unblocked;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    platform::NativeString name;
    if (isBlocked(entry->second.result) &&
        nameFromText({entry->second.result.path, entry->second.result.pathBytes}, name) &&
        isWithin(name, path)) {
      unblocked.push_back(std::move(entry->second.result));
      entry = entries_.erase(entry);
    } else {
      ++entry;
    }
  }
  changed_ = changed_ || !unblocked.empty();
  return unblocked;
}

}  // namespace census
