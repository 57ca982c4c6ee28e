#include "census/cache.h"

namespace census {
namespace {

constexpr int kFormat = 1;

bool readEntry(const Json& json, ModuleStamp& stamp, ModuleResult& result) {
  if (!json.is_object()) return false;
  const auto size = json.find("size");
  const auto modified = json.find("modified");
  const auto stored = json.find("result");
  if (size == json.end() || !size->is_number_unsigned() || modified == json.end() ||
      !modified->is_number_integer() || stored == json.end()) {
    return false;
  }
  stamp.size = size->get<std::uint64_t>();
  stamp.modified = modified->get<std::int64_t>();
  return fromJson(*stored, result);
}

}  // namespace

bool Cache::load(const std::string& text, std::string& problem) {
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) {
    problem = "not valid JSON";
    return false;
  }
  if (!json.is_object() || json.value("vstcensusCache", Json()) != kFormat ||
      !json.contains("probe") || !json.contains("modules") || !json["modules"].is_array()) {
    problem = "not a vstcensus cache file";
    return false;
  }
  if (json["probe"] != probeVersion_) return true;  // written by another probe

  std::map<std::string, Entry> entries;
  for (const Json& item : json["modules"]) {
    Entry entry;
    if (!readEntry(item, entry.stamp, entry.result)) {
      problem = "an entry is damaged";
      return false;
    }
    entries[entry.result.path] = std::move(entry);
  }
  entries_ = std::move(entries);
  return true;
}

std::string Cache::text() const {
  Json modules = Json::array();
  for (const auto& [path, entry] : entries_) {
    modules.push_back({{"size", entry.stamp.size},
                       {"modified", entry.stamp.modified},
                       {"result", toJson(entry.result, false)}});
  }
  const Json json = {{"vstcensusCache", kFormat}, {"probe", probeVersion_}, {"modules", modules}};
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<ModuleResult> Cache::find(const std::string& path, const ModuleStamp& stamp) const {
  const auto found = entries_.find(path);
  if (found == entries_.end()) return std::nullopt;
  const Entry& entry = found->second;
  if (!(entry.stamp == stamp) && !isBlocked(entry.result.status)) return std::nullopt;
  ModuleResult result = entry.result;
  result.cached = true;
  return result;
}

void Cache::store(const ModuleResult& result, const ModuleStamp& stamp) {
  Entry& entry = entries_[result.path];
  entry.stamp = stamp;
  entry.result = result;
  entry.result.cached = false;
  changed_ = true;
}

}  // namespace census
