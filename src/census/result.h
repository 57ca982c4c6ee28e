// What the census learns of one module, and its JSON form, which is the same
// in the output and in the cache.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace census {

using Json = nlohmann::ordered_json;

enum class Status { ok, load, nofactory, factory, crashed, timeout, badOutput };

const char* statusName(Status status);
bool statusFromName(const std::string& name, Status& status);
// Crashed and timed-out modules stay blocked until a full rescan.
inline bool isBlocked(Status status) {
  return status == Status::crashed || status == Status::timeout;
}

struct ModuleResult {
  std::string path;  // UTF-8
  Status status = Status::badOutput;
  bool signalled = false;  // `code` is then the signal that ended the probe
  std::uint32_t code = 0;  // the probe's exit status
  double seconds = 0;
  Json document;           // the probe's document; null when none parsed
  std::string stderrText;  // what the module and probe said, up to the cap
  bool stderrCut = false;
  bool cached = false;  // taken from the cache, not probed in this run
};

// `cached` is part of the output only: a cache entry never says it.
Json toJson(const ModuleResult& result, bool withCachedFlag);
// False when the JSON is not a result as toJson writes it.
bool fromJson(const Json& json, ModuleResult& result);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, since a
// module's texts reach the probe's document as raw bytes.
std::string repairUtf8(const std::string& text);

}  // namespace census
