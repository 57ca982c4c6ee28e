// The cache on disk: the cache file, the journal and the lock file beside it.
// The lock keeps a second census off the cache while one uses it. At the
// start the cache is read and what a journal left behind by a run that did not end
// well holds is merged into it; every result is then journaled as its probe
// ends, and at the end the cache is written and the journal removed.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "census/cache/cache.h"
#include "census/cache/journal.h"
#include "platform/file_lock.h"
#include "platform/platform.h"

namespace census {

class CacheStore {
 public:
  // `file` is the cache file, `name` how messages call it. An `optional`
  // cache (the default one, which no option named) is one the census can do
  // without: where it cannot be used as it should, open() gives up on it.
  CacheStore(platform::NativeString file, std::string name, const std::string& probeVersion,
             bool optional = false);

  // Takes the lock, reads the cache and merges a journal left behind, writes
  // them out as one cache; a fresh journal is opened with the first result,
  // so a run that probes nothing writes nothing. Problems are said on
  // standard error. False, with nothing written, when the cache must not be
  // used: another census holds it, or the file, or the journal beside it, is
  // not one this program wrote. An optional cache is also given up where the
  // lock or the journal cannot be made or the file cannot be read; then
  // nothing is said, and unusable() gives why.
  bool open();
  // Why an optional cache was given up; empty when it was not.
  const std::string& unusable() const { return unusable_; }
  // Drops the blocked entries at or below each normalized path and writes
  // the cache: the results unblocked, a list for each path, or nothing when
  // the cache could not be written (said on standard error).
  std::optional<std::vector<std::vector<ModuleResult>>> unblock(
      const std::vector<platform::NativeString>& paths);
  std::vector<ModuleResult> blocked(const Cache::StampCheck& unchanged) const {
    return cache_.blocked(unchanged);
  }
  std::optional<ModuleResult> find(const platform::NativeString& path, const ModuleStamp& stamp,
                                   double limit, std::uint64_t memoryLimit, bool deep) const {
    return cache_.find(path, stamp, limit, memoryLimit, deep);
  }
  // Forgets the modules below the scanned roots whose files are gone: a
  // module removed leaves no entry behind.
  void forgetRemoved(const std::vector<platform::NativeString>& roots) {
    cache_.forget(roots,
                  [](const platform::NativeString& path) { return platform::isMissing(path); });
  }
  // Journals one result and keeps it for the cache. Safe from any thread.
  void record(const ModuleResult& result, const ModuleStamp& stamp);
  // Puts every journaled result on disk now, as the census is about to be
  // ended; the next run merges them.
  void closeJournal();
  // Writes the cache and removes the journal, which has served its purpose.
  void close();
  // Whether every result reached the cache or its journal.
  bool kept() const { return kept_; }

 private:
  bool lock();
  bool load(bool& refused);
  bool mergeJournal(bool cacheUsable, std::string& left);
  bool save();
  void openJournal();
  bool giveUp(const std::string& why);

  platform::NativeString file_;
  platform::NativeString journalFile_;
  platform::FileLock lock_;
  std::string name_;
  Cache cache_;
  Journal journal_;
  std::mutex mutex_;            // guards cache_ while results come in
  bool keepCacheFile_ = false;  // the cache is there but could not be read
  bool kept_ = true;
  bool journalOpened_ = false;
  std::string journalPrefix_;  // what a fresh journal starts with
  std::once_flag journalOnce_;
  bool optional_ = false;
  std::string unusable_;
};

}  // namespace census
