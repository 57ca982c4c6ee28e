// Results remembered between runs, keyed by the module's path, size and
// modification time and by the probe's version.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "census/result.h"

namespace census {

// What identifies one build of a module file.
struct ModuleStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const ModuleStamp& other) const {
    return size == other.size && modified == other.modified;
  }
};

class Cache {
 public:
  explicit Cache(std::string probeVersion) : probeVersion_(std::move(probeVersion)) {}

  // Takes the entries of a cache file's text. A cache of another probe
  // version holds nothing usable and is read as empty. False, with the
  // reason, when the text is not a cache file; nothing is taken then.
  bool load(const std::string& text, std::string& problem);
  std::string text() const;

  // The remembered result, if the module is unchanged since it was probed.
  // A module that crashed or hung stays blocked even when changed.
  std::optional<ModuleResult> find(const std::string& path, const ModuleStamp& stamp) const;
  void store(const ModuleResult& result, const ModuleStamp& stamp);
  bool changed() const { return changed_; }

 private:
  struct Entry {
    ModuleStamp stamp;
    ModuleResult result;
  };

  std::string probeVersion_;
  std::map<std::string, Entry> entries_;
  bool changed_ = false;
};

}  // namespace census
