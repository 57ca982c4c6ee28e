#include "census/cache/cache.h"

#include <set>

#include "census/cache/block_list.h"
#include "census/json_nesting.h"
#include "census/json_span.h"
#include "census/path_name.h"
#include "platform/files.h"

namespace census {
namespace {

// The row's path is kept as the census writes it (UTF-8, with the exact
// bytes in hex where they are not UTF-8) beside the key it is found by.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS modules ("
    " key BLOB NOT NULL UNIQUE,"
    " path TEXT NOT NULL,"
    " path_bytes TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " modified INTEGER NOT NULL,"
    " probe_version TEXT NOT NULL,"
    " probe_format INTEGER NOT NULL,"
    " probe_size INTEGER NOT NULL,"
    " probe_modified INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " time_limit REAL NOT NULL,"
    " memory_limit INTEGER NOT NULL,"
    " status TEXT NOT NULL,"
    " step TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " blocked INTEGER NOT NULL,"
    " measured INTEGER NOT NULL,"
    " result TEXT NOT NULL,"
    " document TEXT);"
    "CREATE INDEX IF NOT EXISTS blocked_modules ON modules (key) WHERE blocked;";

// typeof() of a column is told from the record's header: the document, of
// hundreds of megabytes at most, is not read until it is asked for.
const char* const kFind =
    "SELECT size, modified, probe_version, probe_format, probe_size, probe_modified, kind, result,"
    " typeof(document) <> 'null', rowid FROM modules WHERE key = ?1";

const char* const kStamp = "SELECT size, modified FROM modules WHERE key = ?1";

const char* const kStore =
    "INSERT OR REPLACE INTO modules (key, path, path_bytes, size, modified, probe_version,"
    " probe_format, probe_size, probe_modified, kind, time_limit, memory_limit, status, step,"
    " reason, blocked, measured, result, document)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19)";

// The first key after every key that starts with `prefix`; empty when there
// is none (a prefix of 0xFF bytes only).
std::string keysAfter(std::string prefix) {
  while (!prefix.empty()) {
    auto& last = reinterpret_cast<unsigned char&>(prefix.back());
    if (last != 0xFF) {
      ++last;
      return prefix;
    }
    prefix.pop_back();
  }
  return prefix;
}

// Binds the range of keys that start with the root's key to ?1 and ?2.
void bindKeysBelow(sql::Statement& statement, const platform::NativeString& root) {
  const std::string from = platform::pathKey(root);
  const std::string to = keysAfter(from);
  statement.bindBlob(1, from);
  if (to.empty()) {
    statement.bindNull(2);
  } else {
    statement.bindBlob(2, to);
  }
}

bool nameOf(const ModuleResult& result, platform::NativeString& name) {
  return nameFromText({result.path, result.pathBytes}, name);
}

// Runs `drop`, a DELETE of one key, for each of `keys`; false, with the
// error, at the first that fails.
bool deleteRows(sql::Statement& drop, const std::vector<std::string>& keys, sql::Error& e) {
  for (const std::string& key : keys) {
    drop.reset();
    drop.bindBlob(1, key);
    if (drop.step() != sql::Statement::Step::done) {
      e = drop.error();
      return false;
    }
  }
  drop.reset();
  return true;
}

// A row's deep part, where resultJson writes it: after the document (null:
// it has a column of its own) and before the standard error. Found by those
// two members rather than by passing over the classes to its end: the first
// `,"document":null,"deep":` and the last `,"stderr":"` are theirs, since no
// string can hold those bytes (a quote in a string is escaped) and the only
// values before the document are strings and numbers. Empty where the row
// has none; one that is not as the census writes it then fails the reading
// of the rest or of the part.
MemberSpan deepMemberOfRow(std::string_view text) {
  static constexpr std::string_view kBefore = ",\"document\":null";
  static constexpr std::string_view kDeep = ",\"deep\":";
  static constexpr std::string_view kAfter = ",\"stderr\":\"";
  const std::size_t document = text.find(std::string(kBefore) + std::string(kDeep));
  if (document == std::string_view::npos) return {};
  const std::size_t member = document + kBefore.size();
  const std::size_t value = member + kDeep.size();
  const std::size_t end = text.rfind(kAfter);
  if (end == std::string_view::npos || end <= value) return {};
  return {text.substr(member, end - member), text.substr(value, end - value)};
}

}  // namespace

bool resultFromRowText(std::string_view text, ModuleResult& result, DeepRead read) {
  // The deep part, every class's facts, is read as text; the rest, a few
  // hundred bytes, is parsed, and is checked first for how deep it nests.
  const MemberSpan deep = deepMemberOfRow(text);
  std::string rest;
  if (!deep.member.empty()) {
    const std::size_t cut = static_cast<std::size_t>(deep.member.data() - text.data());
    rest.reserve(text.size() - deep.member.size());
    rest.append(text.substr(0, cut)).append(text.substr(cut + deep.member.size()));
  }
  const std::string_view parsed = deep.member.empty() ? text : std::string_view(rest);
  if (!nestsWithin(parsed)) return false;
  const Json json = Json::parse(parsed.begin(), parsed.end(), nullptr, false);
  if (json.is_discarded() || !resultFromJson(json, result)) return false;
  return deep.member.empty() || deepPartFromText(deep.value, result.deep, read);
}

void Cache::noteError(const sql::Error& error) {
  if (error.damaged()) damaged_ = true;
}

Cache::Opened Cache::open(const platform::NativeString& file, Access access, int waitMilliseconds,
                          std::string& problem) {
  close();
  const auto mode = access == Access::readWrite  ? sql::Database::Mode::readWrite
                    : access == Access::readOnly ? sql::Database::Mode::readOnly
                                                 : sql::Database::Mode::immutable;
  sql::Error error;
  if (!db_.open(platform::databasePath(file), mode, platform::databaseFileLayer(), error)) {
    problem = error.message;
    if (error.damaged()) return Opened::damaged;
    return access == Access::readWrite && error.readOnly() ? Opened::unwritable : Opened::failed;
  }
  db_.setBusyTimeout(waitMilliseconds);
  const Opened schema = prepareSchema(access, problem);
  if (schema != Opened::ok) {
    close();
    return schema;
  }
  writable_ = access == Access::readWrite;
  return Opened::ok;
}

Cache::Opened Cache::prepareSchema(Access access, std::string& problem) {
  sql::Error error;
  const auto failed = [&](const sql::Error& e) {
    problem = e.message;
    if (e.damaged()) return Opened::damaged;
    return access == Access::readWrite && e.readOnly() ? Opened::unwritable : Opened::failed;
  };
  // The header is read first: a file that is no database fails here.
  sql::Statement header;
  if (!header.prepare(db_,
                      "SELECT (SELECT application_id FROM pragma_application_id),"
                      " (SELECT user_version FROM pragma_user_version),"
                      " (SELECT count(*) FROM sqlite_schema)",
                      error)) {
    return failed(error);
  }
  if (header.step() != sql::Statement::Step::row) return failed(header.error());
  const std::int64_t application = header.integer(0), schema = header.integer(1),
                     objects = header.integer(2);
  header.reset();
  const bool fresh = application == 0 && schema == 0 && objects == 0;
  if (!fresh && application != kCacheApplicationId) {
    problem = "a database of another program";
    return Opened::notOurs;
  }
  if (schema > kCacheSchema) {
    problem = "written by a later vstcensus (schema " + std::to_string(schema) + ")";
    return Opened::newer;
  }
  if (access == Access::readWrite) {
    // Each result is committed as it comes; a kill of the process loses
    // none, and the write-ahead log lets readers and one writer go on at once.
    sql::Statement mode;
    if (!mode.prepare(db_, "PRAGMA journal_mode = WAL", error)) return failed(error);
    if (mode.step() != sql::Statement::Step::row) return failed(mode.error());
    mode.finalize();
    if (!db_.execute("PRAGMA synchronous = NORMAL", error)) return failed(error);
    if (fresh) {
      const std::string make = std::string(kSchema) +
                               "PRAGMA application_id = " + std::to_string(kCacheApplicationId) +
                               ";PRAGMA user_version = " + std::to_string(kCacheSchema) + ";";
      if (!sql::inTransaction(db_, error,
                              [&](sql::Error& e) { return db_.execute(make.c_str(), e); })) {
        return failed(error);
      }
    }
  } else if (fresh) {
    empty_ = true;  // nothing made yet, and nothing to make
    return Opened::ok;
  }
  const Opened tails = checkTails(problem);
  if (tails != Opened::ok) return tails;
  if (!find_.prepare(db_, kFind, error) || !stamp_.prepare(db_, kStamp, error)) {
    return failed(error);
  }
  if (access == Access::readWrite && !store_.prepare(db_, kStore, error)) return failed(error);
  return Opened::ok;
}

// A file cut short loses its last pages first: the last row and the last
// key are read, so that such a file is found out before the scan rather
// than at some module of it.
Cache::Opened Cache::checkTails(std::string& problem) {
  sql::Error error;
  sql::Statement tails;
  if (!tails.prepare(db_, "SELECT (SELECT max(rowid) FROM modules), (SELECT max(key) FROM modules)",
                     error)) {
    problem = error.message;
    return error.damaged() ? Opened::damaged : Opened::failed;
  }
  if (tails.step() == sql::Statement::Step::row) return Opened::ok;
  error = tails.error();
  problem = error.message;
  return error.damaged() ? Opened::damaged : Opened::failed;
}

void Cache::close() {
  endFinding();
  find_.finalize();
  store_.finalize();
  stamp_.finalize();
  db_.close();
  writable_ = false;
  empty_ = false;
}

std::optional<ModuleResult> Cache::find(const platform::NativeString& path,
                                        const ModuleStamp& stamp, const ProbeIdentity& probe,
                                        ScanKind run, double limit, std::uint64_t memoryLimit,
                                        std::optional<ModuleStamp>* held) {
  if (held) held->reset();
  if (!db_.isOpen() || empty_) return std::nullopt;
  // Reset on every way out: a statement left on a row holds its snapshot.
  struct Done {
    sql::Statement& statement;
    ~Done() { statement.reset(); }
  } done{find_};
  find_.bindBlob(1, platform::pathKey(path));
  const sql::Statement::Step step = find_.step();
  if (step != sql::Statement::Step::row) {
    if (step == sql::Statement::Step::failed) noteError(find_.error());
    return std::nullopt;
  }
  if (held) *held = ModuleStamp{static_cast<std::uint64_t>(find_.integer(0)), find_.integer(1)};
  ScanKind stored;
  // An updated module may have been mended; another probe's word is not ours.
  if (static_cast<std::uint64_t>(find_.integer(0)) != stamp.size ||
      find_.integer(1) != stamp.modified || find_.text(2) != probe.version ||
      find_.integer(3) != probe.format ||
      static_cast<std::uint64_t>(find_.integer(4)) != probe.file.size ||
      find_.integer(5) != probe.file.modified ||
      !scanKindFromName(std::string(find_.text(6)), stored)) {
    return std::nullopt;
  }
  ModuleResult result;
  // A plain run shows none of a deep part's classes (usableResult drops
  // them), so it reads none.
  const DeepRead read = run == ScanKind::plain ? DeepRead::outline : DeepRead::classes;
  if (!resultFromRowText(find_.text(7), result, read)) return std::nullopt;
  // A module a plain scan blocked before its factory was walked would break
  // the same way in a deep scan's first steps.
  if (!servesRun(stored, run) && !blocksEveryScan(result)) return std::nullopt;
  // The report goes to the output as the text it is, never parsed again,
  // and copied once, from the file into the result.
  if (find_.integer(8) != 0) {
    sql::Error error;
    if (!sql::readValue(db_, "modules", "document", find_.integer(9), result.document, error)) {
      noteError(error);
      return std::nullopt;
    }
  }
  return usableResult(std::move(result), run, limit, memoryLimit);
}

void Cache::beginFinding() {
  sql::Error error;
  // A hint: where it fails, each find reads on its own.
  if (db_.isOpen() && !empty_) finding_ = db_.execute("BEGIN", error);
}

void Cache::endFinding() {
  if (!finding_) return;
  finding_ = false;
  sql::Error error;
  if (!db_.execute("COMMIT", error)) noteError(error);
}

bool Cache::writeRow(const ModuleResult& result, const ModuleStamp& stamp,
                     const ProbeIdentity& probe, ScanKind kind, sql::Error& error) {
  platform::NativeString name;
  if (!nameOf(result, name)) return true;  // named by pathText, so it always reads back
  store_.reset();
  store_.bindBlob(1, platform::pathKey(name));
  store_.bindText(2, result.path);
  store_.bindText(3, result.pathBytes);
  store_.bind(4, static_cast<std::int64_t>(stamp.size));
  store_.bind(5, stamp.modified);
  store_.bindText(6, probe.version);
  store_.bind(7, probe.format);
  store_.bind(8, static_cast<std::int64_t>(probe.file.size));
  store_.bind(9, probe.file.modified);
  store_.bindText(10, scanKindName(kind));
  store_.bind(11, result.limit);
  store_.bind(12, static_cast<std::int64_t>(result.memoryLimit));
  store_.bindText(13, statusName(result.status));
  store_.bindText(14, result.step);
  store_.bindText(15, result.reason);
  store_.bind(16, static_cast<std::int64_t>(isBlocked(result)));
  store_.bind(17, result.measured);
  store_.bindText(18, resultJson(result, DocumentForm::apart, false));
  if (result.document.empty()) {
    store_.bindNull(19);
  } else {
    store_.bindText(19, result.document);
  }
  const bool done = store_.step() == sql::Statement::Step::done;
  if (!done) error = store_.error();
  store_.reset();
  return done;
}

bool Cache::store(const ModuleResult& result, const ModuleStamp& stamp, const ProbeIdentity& probe,
                  ScanKind kind, std::string& problem) {
  if (!writable_) {
    problem = "the cache is open for reading only";
    return false;
  }
  sql::Error error;
  if (writeRow(result, stamp, probe, kind, error)) return true;
  noteError(error);
  problem = error.message;
  return false;
}

bool Cache::storeAll(const std::vector<Row>& rows, std::string& problem) {
  sql::Error error;
  const bool done = writable_ && sql::inTransaction(db_, error, [&](sql::Error& e) {
                      for (const Row& row : rows) {
                        if (!writeRow(row.result, row.stamp, row.probe, row.kind, e)) return false;
                      }
                      return true;
                    });
  if (!done) problem = writable_ ? error.message : "the cache is open for reading only";
  return done;
}

std::optional<ModuleStamp> Cache::stampHeld(const platform::NativeString& path) {
  if (!db_.isOpen() || empty_) return std::nullopt;
  struct Done {
    sql::Statement& statement;
    ~Done() { statement.reset(); }
  } done{stamp_};
  stamp_.bindBlob(1, platform::pathKey(path));
  const sql::Statement::Step step = stamp_.step();
  if (step != sql::Statement::Step::row) {
    if (step == sql::Statement::Step::failed) noteError(stamp_.error());
    return std::nullopt;
  }
  return ModuleStamp{static_cast<std::uint64_t>(stamp_.integer(0)), stamp_.integer(1)};
}

std::vector<PathText> Cache::forget(const std::vector<platform::NativeString>& roots,
                                    const std::function<bool(const platform::NativeString&)>& gone,
                                    const std::unordered_set<std::string>& present) {
  std::vector<PathText> removed;
  if (!db_.isOpen() || empty_) return removed;
  sql::Error error;
  sql::Statement below, drop;
  if (!below.prepare(db_,
                     "SELECT key, path, path_bytes FROM modules"
                     " WHERE key >= ?1 AND (?2 IS NULL OR key < ?2)",
                     error) ||
      (writable_ && !drop.prepare(db_, "DELETE FROM modules WHERE key = ?1", error))) {
    noteError(error);
    return removed;
  }
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const platform::NativeString& root : roots) {
    below.reset();
    bindKeysBelow(below, root);
    sql::Statement::Step step;
    while ((step = below.step()) == sql::Statement::Step::row) {
      const std::string key(below.text(0));
      if (present.count(key) != 0) continue;
      platform::NativeString name;
      PathText text{std::string(below.text(1)), std::string(below.text(2))};
      // Roots may overlap (a folder and a module named in it): each row once.
      if (nameFromText(text, name) && isAtOrBelow(name, root) && gone(name) &&
          seen.insert(key).second) {
        keys.push_back(key);
        removed.push_back(std::move(text));
      }
    }
    if (step == sql::Statement::Step::failed) noteError(below.error());
  }
  below.reset();
  if (keys.empty() || !writable_) return removed;
  const bool done =
      sql::inTransaction(db_, error, [&](sql::Error& e) { return deleteRows(drop, keys, e); });
  if (!done) noteError(error);
  return removed;
}

std::vector<ModuleResult> Cache::blocked(const std::string& probeVersion,
                                         const StampCheck& unchanged) {
  std::vector<ModuleResult> blocked;
  if (!db_.isOpen() || empty_) return blocked;
  sql::Error error;
  sql::Statement rows;
  if (!rows.prepare(db_,
                    "SELECT size, modified, result FROM modules"
                    " WHERE blocked AND probe_version = ?1 ORDER BY key",
                    error)) {
    noteError(error);
    return blocked;
  }
  rows.bindText(1, probeVersion);
  sql::Statement::Step step;
  while ((step = rows.step()) == sql::Statement::Step::row) {
    ModuleResult result;
    platform::NativeString name;
    const ModuleStamp stamp{static_cast<std::uint64_t>(rows.integer(0)), rows.integer(1)};
    if (resultFromRowText(rows.text(2), result) && isBlocked(result) && nameOf(result, name) &&
        unchanged(name, stamp)) {
      blocked.push_back(std::move(result));
    }
  }
  if (step == sql::Statement::Step::failed) noteError(rows.error());
  return blocked;
}

std::optional<std::vector<ModuleResult>> Cache::unblock(const platform::NativeString& path,
                                                        std::string& problem) {
  std::vector<ModuleResult> unblocked;
  if (!db_.isOpen() || empty_) return unblocked;
  sql::Error error;
  const bool done = sql::inTransaction(db_, error, [&](sql::Error& e) {
    sql::Statement rows, drop;
    if (!rows.prepare(db_,
                      "SELECT key, result FROM modules"
                      " WHERE blocked AND key >= ?1 AND (?2 IS NULL OR key < ?2)",
                      e) ||
        !drop.prepare(db_, "DELETE FROM modules WHERE key = ?1", e)) {
      return false;
    }
    bindKeysBelow(rows, path);
    std::vector<std::string> keys;
    sql::Statement::Step step;
    while ((step = rows.step()) == sql::Statement::Step::row) {
      ModuleResult result;
      platform::NativeString name;
      if (resultFromRowText(rows.text(1), result) && isBlocked(result) && nameOf(result, name) &&
          isAtOrBelow(name, path)) {
        keys.emplace_back(rows.text(0));
        unblocked.push_back(std::move(result));
      }
    }
    if (step == sql::Statement::Step::failed) {
      e = rows.error();
      return false;
    }
    rows.reset();
    return deleteRows(drop, keys, e);
  });
  if (done) return unblocked;
  noteError(error);
  problem = error.message;
  return std::nullopt;
}

}  // namespace census
