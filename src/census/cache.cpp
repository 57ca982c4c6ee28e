/*
 * Holds probe results in a map keyed by path and turns it into JSON text and back. Loading builds
 * a fresh map and swaps it in only when every entry was readable, so a damaged text leaves the old
 * entries alone. Lookups hand out copies marked as cached, while the map's own entries are stored
 * unmarked. Only storing sets the changed flag; loading does not.
 */
#include "census/cache.h"

namespace census {
namespace {

// Written into the text and compared on loading: a text with another number is refused.
constexpr int kFormat = 1;

// The size must be unsigned, so -1 is refused, while the modification time may be negative. On
// failure the stamp may already be filled, so the caller has to drop the entry.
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
  return resultFromJson(*stored, result);
}

}  // namespace

bool Cache::load(const std::string& text, std::string& problem) {
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) {
    problem = "not valid JSON";
    return false;
  }
  // The object test comes first because value() throws on other types. A missing format key yields
  // null, which differs from the number and is refused too.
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
    // The path is read as the key before the assignment moves the entry. Of two entries with one
    // path, the later wins.
    entries[entry.result.path] = std::move(entry);
  }
  entries_ = std::move(entries);
  return true;
}

// One entry a line, so the file can be read and compared by eye.
std::string Cache::text() const {
  std::string text = "{\"vstcensusCache\":" + std::to_string(kFormat) +
                     ",\"probe\":" + quoteJson(probeVersion_) + ",\"modules\":[";
  // The first entry follows a bare line end, later ones a comma; an empty map leaves "[]".
  const char* separator = "\n";
  for (const auto& [path, entry] : entries_) {
    text += separator;
    text += "{\"size\":" + std::to_string(entry.stamp.size) +
            ",\"modified\":" + std::to_string(entry.stamp.modified) +
            ",\"result\":" + resultJson(entry.result, DocumentForm::text, false) + "}";
    separator = ",\n";
  }
  return text + "]}\n";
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
