// The cache on disk, as a run uses it: what is at the file's name is looked
// at before anything is opened (a folder, a FIFO or someone else's file is
// refused and left alone; an old JSON cache is imported once; a damaged
// database is moved aside), then each result is committed to the database
// as its probe ends. Several censuses may share one cache: SQLite's
// write-ahead log lets them read and write it at once.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "census/cache/cache.h"
#include "census/cache/json_import.h"
#include "platform/platform.h"

namespace census {

struct CacheSettings {
  platform::NativeString file;
  std::string name;  // how messages call it
  ProbeIdentity probe;
  // The default cache, which no option named: one the census can do
  // without, so where it cannot be used open() gives up on it quietly.
  bool optional = false;
  int waitMilliseconds = 10000;  // for another census's write (--wait)
};

class CacheStore {
 public:
  explicit CacheStore(CacheSettings settings) : settings_(std::move(settings)) {}

  // For a scan or --unblock: imports an old cache, moves a damaged one aside,
  // opens it for writing or, where that is refused, for reading (the scan
  // is then served but keeps nothing, said with its first result). Problems
  // are said on standard error. False when the cache must not be used: it is
  // a folder, a FIFO or not a vstcensus cache (left as it is), or of a later
  // schema. An optional cache is also given up where it cannot be opened;
  // then nothing is said, and unusable() gives why.
  bool open();
  // For --blocked: reads the cache and writes nothing (an old JSON cache is
  // read where it is). Nothing there is an empty cache. False, said, as open().
  bool openForReading();
  // Why an optional cache was given up; empty when it was not.
  const std::string& unusable() const { return unusable_; }

  // `held`, when given: what stampHeld gives, from the same lookup.
  std::optional<ModuleResult> find(const platform::NativeString& path, const ModuleStamp& stamp,
                                   double limit, std::uint64_t memoryLimit, ScanKind run,
                                   std::optional<ModuleStamp>* held = nullptr);
  // Many finds in a row: made between these, they read the cache as one.
  void beginFinding();
  void endFinding();
  // What the file was when the cache last heard of the module, if it did.
  std::optional<ModuleStamp> stampHeld(const platform::NativeString& path);
  // Forgets the modules below the scanned roots whose files are gone: a
  // module removed leaves no row behind. Gives them, named as the cache did.
  // The modules the search `found` are there, and are not looked at again.
  std::vector<PathText> forgetRemoved(const std::vector<platform::NativeString>& roots,
                                      const std::vector<platform::NativeString>& found);
  // Commits one result. Safe from any thread.
  void record(const ModuleResult& result, const ModuleStamp& stamp, ScanKind kind);
  std::vector<ModuleResult> blocked(const Cache::StampCheck& unchanged);
  // Drops the blocked rows at or below each normalized path: the results
  // unblocked, a list for each path, or nothing when the cache could not be
  // written (said on standard error).
  std::optional<std::vector<std::vector<ModuleResult>>> unblock(
      const std::vector<platform::NativeString>& paths);
  // Closes the database; one found damaged meanwhile is moved aside.
  void close();
  // Whether every result recorded reached the cache.
  bool kept() const { return kept_; }

 private:
  enum class Found { nothing, database, oldJson, refused };
  // Where `mayChange`, a damaged file is moved aside.
  Found lookAtFile(bool mayChange);
  bool readStart(std::string& head, std::string& problem);
  bool openDatabase();
  bool openReadOnly();
  bool importOldCache();
  bool hasOldJournal() const;
  void readOldForListing();
  bool moveAside(const std::string& why);
  bool giveUp(const std::string& why);
  bool refuse(const std::string& why);
  // A file that is not a cache of ours: left as it is, and the scan goes on
  // without a cache (the default one) or stops (one --cache names).
  bool refuseForeign(const std::string& problem);

  CacheSettings settings_;
  Cache cache_;
  std::mutex mutex_;  // one connection, used by one thread at a time
  bool kept_ = true;
  bool toldNotKept_ = false;
  std::string notWritable_;  // why the cache is served read-only
  std::string unusable_;
  std::optional<OldEntries> oldEntries_;  // an old JSON cache, read to be listed
};

}  // namespace census
