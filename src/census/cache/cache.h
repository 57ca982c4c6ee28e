// Results remembered between runs, keyed by the module's path and checked
// against its file's size and modification time, the time limit and the
// probe's version; and the journal lines that carry them across a crash.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "census/discovery.h"
#include "census/result.h"
#include "platform/files.h"

namespace census {

// The cache's and the journal's format. 2: results name their file exactly
// (pathBytes) by its normalized path and carry the time limit they ran under.
// 3: results of --deep runs carry their deep part and may be `instance`.
// 4: results carry when they were measured. A cache or journal of format 3
// is read as it is (its results say no time) and written as format 4.
constexpr int kCacheFormat = 4;
constexpr int kPreviousCacheFormat = 3;
// Whether a cache or journal of this format is read.
inline bool readsCacheFormat(std::int64_t format) {
  return format == kCacheFormat || format == kPreviousCacheFormat;
}

// What identifies one build of a module file.
struct ModuleStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const ModuleStamp& other) const {
    return size == other.size && modified == other.modified;
  }
};

// The stamp of a module as discovery found it.
ModuleStamp stampOf(const Module& module);

class Cache {
 public:
  explicit Cache(std::string probeVersion) : probeVersion_(std::move(probeVersion)) {}

  // Takes the entries of a cache file's text. A cache of another format or
  // probe version holds nothing usable and is read as empty. False, with the
  // reason, when the text is not a cache file; nothing is taken then.
  bool load(const std::string& text, std::string& problem);
  std::string text() const;

  // Takes the entries of a journal's text (cache/journal.h) over those
  // loaded: gives how many, with the damaged lines counted in `damaged`.
  std::size_t merge(const std::string& journal, std::size_t& damaged);

  // The remembered result of the module at this normalized path, if its
  // file is unchanged since it was probed, a time-out came under a limit
  // at least as long as `limit`, a failure under a memory limit came under
  // one at least as large as `memoryLimit` (bytes, 0: none), and it is not
  // a probe that ended before it reached the module. A `deep` run takes only
  // results of deep runs; a plain run takes what a plain probe would have
  // said of them.
  std::optional<ModuleResult> find(const platform::NativeString& path, const ModuleStamp& stamp,
                                   double limit, std::uint64_t memoryLimit = 0,
                                   bool deep = false) const;
  void store(const ModuleResult& result, const ModuleStamp& stamp);
  // Drops the entries of modules below one of the normalized `roots` (or
  // at one) for which `gone` answers true; gives how many.
  std::size_t forget(const std::vector<platform::NativeString>& roots,
                     const std::function<bool(const platform::NativeString&)>& gone);
  // The results the block list holds (block_list.h), in the order of their
  // keys, of the modules for which `unchanged` says their file is still the
  // one that was probed (a changed or removed module is tried again anyway).
  using StampCheck = std::function<bool(const platform::NativeString&, const ModuleStamp&)>;
  std::vector<ModuleResult> blocked(const StampCheck& unchanged) const;
  // Drops the blocked entries of the module at this normalized path, or of
  // the modules below it; gives their results.
  std::vector<ModuleResult> unblock(const platform::NativeString& path);
  bool changed() const { return changed_; }
  const std::string& probeVersion() const { return probeVersion_; }

 private:
  struct Entry {
    ModuleStamp stamp;
    ModuleResult result;
  };

  bool readEntry(const Json& json, std::string& key, Entry& entry) const;

  std::string probeVersion_;
  std::map<std::string, Entry> entries_;  // by platform::pathKey
  bool changed_ = false;
};

}  // namespace census
