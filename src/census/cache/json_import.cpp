/*
 * Reads the old JSON cache and its journal into one map keyed by path. Both go through the same
 * entry check, but a cache file is taken whole or not at all, while a journal is taken line by
 * line. The cache has to be read first: it replaces the map, and the journal then writes over
 * single entries in it.
 */
#include "census/cache/json_import.h"

#include <algorithm>
#include <string_view>

#include "census/json_nesting.h"
#include "census/path_name.h"
#include "platform/files.h"

namespace census {

const char* const kOldCacheStart = "{\"vstcensusCache\":";
const char* const kOldJournalStart = "{\"vstcensusJournal\":";

namespace {

// 3: results of --deep runs carry their deep part; 4: results carry when
// they were measured. Both are read as they are.
bool readsFormat(std::int64_t format) { return format == 3 || format == 4; }

// Types are checked before each get, which would throw on a mismatch: a size of -1 is refused, a
// negative time is not. On false the entry may be half filled, so callers pass a fresh one each
// time.
bool readEntry(const Json& json, std::string& key, OldEntry& entry) {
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
  platform::NativeString name;
  if (!resultFromJson(*stored, entry.result) ||
      !nameFromText({entry.result.path, entry.result.pathBytes}, name)) {
    return false;
  }
  key = platform::pathKey(name);
  return true;
}

// The members are looked at where they are: a copy of a forged one would go
// down all its nesting.
bool isJournalHeader(const Json& json, const std::string& probeVersion) {
  if (!json.is_object()) return false;
  const auto format = json.find("vstcensusJournal");
  const auto probe = json.find("probe");
  return format != json.end() && format->is_number_integer() &&
         readsFormat(format->get<std::int64_t>()) && probe != json.end() && probe->is_string() &&
         *probe == probeVersion;
}

}  // namespace

bool readOldCache(const std::string& text, const std::string& probeVersion, OldEntries& entries,
                  std::string& problem) {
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
  if (!readsFormat(format->get<std::int64_t>())) return true;
  // The document is const, where [] on a missing key is undefined, so contains() has to come
  // first.
  if (!json.contains("probe") || !json.contains("modules") || !json["modules"].is_array()) {
    problem = "not a vstcensus cache file";
    return false;
  }
  if (json["probe"] != probeVersion) return true;  // written by another probe
  // Collected apart, so a damaged tenth entry does not leave the first nine in `entries`. Where
  // two items share a key, the later one stands.
  OldEntries read;
  for (const Json& item : json["modules"]) {
    OldEntry entry;
    std::string key;
    if (!readEntry(item, key, entry)) {
      problem = "an entry is damaged";
      return false;
    }
    read[key] = std::move(entry);
  }
  entries = std::move(read);
  return true;
}

std::size_t readOldJournal(const std::string& journal, const std::string& probeVersion,
                           OldEntries& entries, std::size_t& damaged) {
  damaged = 0;
  std::size_t taken = 0;
  bool first = true;
  for (std::size_t at = 0; at < journal.size();) {
    std::size_t end = journal.find('\n', at);
    // True for a final line with or without its line end. In "H\nA\nB", 5 bytes long, A ends at 3
    // and 4 is not 5, so it is not last; B finds no line end and is.
    const bool last = end == std::string::npos || end + 1 == journal.size();
    if (end == std::string::npos) end = journal.size();
    const std::string_view line(journal.data() + at, end - at);
    const Json json = nestsWithin(line) ? Json::parse(line.begin(), line.end(), nullptr, false)
                                        : Json(Json::value_t::discarded);
    at = end + 1;
    if (first) {
      first = false;
      if (!isJournalHeader(json, probeVersion)) return 0;  // another version's, or none of ours
      continue;
    }
    OldEntry entry;
    std::string key;
    if (json.is_discarded() || !readEntry(json, key, entry)) {
      // An empty line in the middle does not parse either, so it counts as damaged.
      if (!last) ++damaged;
      continue;
    }
    entries[key] = std::move(entry);
    // Counts lines, not modules: two lines for one path add 2 but leave one entry, the later.
    ++taken;
  }
  return taken;
}

}  // namespace census
