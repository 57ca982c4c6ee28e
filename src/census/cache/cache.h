// The cache's database: one row per module file, keyed by its path as the
// platform compares it, holding the result the census wrote of it with the
// probe, the module's stamp and the kind of scan that made it. Lookups go
// through the key's index, so a scan reads the rows of the modules it found
// and nothing else. The schema is described in docs/census.md.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "census/cache/cache_rules.h"
#include "census/cache/sqlite.h"
#include "census/path_name.h"
#include "census/result.h"
#include "platform/platform.h"

namespace census {

// The schema's number (PRAGMA user_version): it moves when a reader of the
// old one could misread the new. The application id marks the file ours.
constexpr int kCacheSchema = 1;
constexpr std::int64_t kCacheApplicationId = 0x76737463;  // "vstc"

class Cache {
 public:
  enum class Access { readWrite, readOnly, immutable };
  enum class Opened {
    ok,
    damaged,     // SQLite finds the file damaged, or cut short
    notOurs,     // a database of another program, or no database at all
    newer,       // a vstcensus cache of a later schema
    unwritable,  // readWrite was asked, and the file or its folder refuses
    failed,      // anything else (held past the wait, no such folder)
  };

  // Opens the database at the file, making it (and its table) when it is
  // missing or empty and access is readWrite. A read-only access to a file
  // with no table yet opens an empty cache. `waitMilliseconds`: how long a
  // statement waits for another census's write. `problem` says why not ok.
  Opened open(const platform::NativeString& file, Access access, int waitMilliseconds,
              std::string& problem);
  void close();
  bool writable() const { return writable_; }
  // Whether a query after open met a damaged page: the file is then to be
  // moved aside once closed.
  bool damaged() const { return damaged_; }

  // The result of the module at this normalized path, if its row was made
  // by this probe for this stamp by a kind of scan that serves `run`, and
  // the rules (cache_rules.h) let it be used. `held`, when given, is set as
  // stampHeld would set it, from the same lookup.
  std::optional<ModuleResult> find(const platform::NativeString& path, const ModuleStamp& stamp,
                                   const ProbeIdentity& probe, ScanKind run, double limit,
                                   std::uint64_t memoryLimit,
                                   std::optional<ModuleStamp>* held = nullptr);
  // Finds made between these read one snapshot of the file, which is then
  // locked and looked at once rather than once per module. Nothing may be
  // stored in between.
  void beginFinding();
  void endFinding();
  // Writes the module's row, committed before it returns. False, with why.
  bool store(const ModuleResult& result, const ModuleStamp& stamp, const ProbeIdentity& probe,
             ScanKind kind, std::string& problem);
  // Stores many in one transaction (an import): all or none.
  struct Row {
    ModuleResult result;
    ModuleStamp stamp;
    ProbeIdentity probe;
    ScanKind kind = ScanKind::plain;
  };
  bool storeAll(const std::vector<Row>& rows, std::string& problem);
  // The stamp of the module's row, whatever probe or kind of scan made it:
  // what the file was when the cache last heard of it.
  std::optional<ModuleStamp> stampHeld(const platform::NativeString& path);
  // The rows of modules at or below one of the normalized `roots` for which
  // `gone` answers true, named as their rows name them; dropped when the
  // cache is writable (a read-only one still says which are gone). Rows
  // whose keys are `present` are there: `gone` is not asked of them.
  std::vector<PathText> forget(const std::vector<platform::NativeString>& roots,
                               const std::function<bool(const platform::NativeString&)>& gone,
                               const std::unordered_set<std::string>& present = {});
  // The blocked results of probes of this version, in the order of their
  // keys, of the modules for which `unchanged` says the file is still the
  // one probed (a changed or removed module is tried again anyway).
  using StampCheck = std::function<bool(const platform::NativeString&, const ModuleStamp&)>;
  std::vector<ModuleResult> blocked(const std::string& probeVersion, const StampCheck& unchanged);
  // Drops the blocked rows of the module at this normalized path or below
  // it; gives their results, or nothing (with why) when it could not.
  std::optional<std::vector<ModuleResult>> unblock(const platform::NativeString& path,
                                                   std::string& problem);

 private:
  Opened prepareSchema(Access access, std::string& problem);
  Opened checkTails(std::string& problem);
  bool writeRow(const ModuleResult& result, const ModuleStamp& stamp, const ProbeIdentity& probe,
                ScanKind kind, sql::Error& error);
  void noteError(const sql::Error& error);

  sql::Database db_;
  sql::Statement find_;
  sql::Statement store_;
  sql::Statement stamp_;
  bool writable_ = false;
  bool empty_ = false;    // opened read-only before any table was made
  bool finding_ = false;  // a read transaction for finds is open
  bool damaged_ = false;
};

// A stored row's result text read back: false when it is not one.
bool resultFromRowText(std::string_view text, ModuleResult& result,
                       DeepRead read = DeepRead::classes);

}  // namespace census
