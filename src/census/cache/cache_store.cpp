/*
 * Opens the cache file for a scan or a listing and passes lookups and stores on to the database
 * behind it. The file's first bytes decide the path: an old text cache is imported, a cut-short
 * database is moved aside, a foreign file is refused, and the rest goes to SQLite. When writing
 * fails, the reason is kept and the database is opened for reading instead. One of the opening
 * calls has to come before the lookups, and close comes last, since it may rename the file. The
 * calls that use the database take one mutex; the opening steps do not.
 */
#include "census/cache/cache_store.h"

#include <cstring>
#include <unordered_set>

#include "census/cache/block_list.h"
#include "census/messages.h"
#include "census/path_name.h"
#include "platform/files.h"

namespace census {
namespace {

// The closing zero byte is part of the signature, so the length has to come from sizeof; strlen
// would compare 15 bytes.
const char kDatabaseStart[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Whether a file that begins with `head` may be one that begins with `start`:
// the file may be cut short inside it.
bool mayBegin(const std::string& head, const char* start, std::size_t length) {
  // An empty head compares zero bytes and so matches any start; callers test for an empty file
  // themselves.
  const std::size_t compared = std::min(head.size(), length);
  return head.compare(0, compared, std::string(start, compared)) == 0;
}

// The caller makes sure that at + count lies within the bytes, and count is at most 4. The cast
// keeps bytes of 0x80 and above from being sign-extended: 0x10 0x00 gives 4096.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// Whether the header of a database no census has open (no log beside it)
// counts more pages than the file holds: the file was cut short. The count
// is trusted only where the header says it is current.
bool cutShort(const std::string& head, std::uint64_t fileSize) {
  // A database header is 100 bytes long, so a shorter file that is not empty has lost part of it.
  // An empty file is a database not yet written.
  if (head.size() < 100) return head.size() > 0;
  // The change counter (offset 24) and the counter noted when the page count was written (offset
  // 92) differ if the last writer did not keep the count up to date; nothing can be concluded
  // then.
  if (bigEndian(head, 24, 4) != bigEndian(head, 92, 4)) return false;
  std::uint64_t pageSize = bigEndian(head, 16, 2);
  // The two-byte field cannot hold 65536, so the format writes 1 for it.
  if (pageSize == 1) pageSize = 65536;
  // With 4096-byte pages and a count of 10, a file under 40960 bytes is cut short. The product is
  // taken in 64 bits, as a large count would overflow 32.
  return pageSize * bigEndian(head, 28, 4) > fileSize;
}

// The first of NAME, NAME-2, NAME-3... that nothing holds.
platform::NativeString freeName(const platform::NativeString& name) {
  // For "x.damaged" already there, this tries "x.damaged-2", then "x.damaged-3", so a file kept
  // earlier is not overwritten.
  platform::NativeString candidate = name;
  for (int i = 2; !platform::isMissing(candidate) && i < 1000; ++i) {
    candidate = name + platform::fromUtf8("-" + std::to_string(i));
  }
  return candidate;
}

// The suffix goes after the whole name, extension included, because that is how SQLite names its
// log: "a.db" has "a.db-wal".
platform::NativeString beside(const platform::NativeString& file, const char* suffix) {
  return file + platform::fromUtf8(suffix);
}

std::string nameOf(const platform::NativeString& file) { return pathText(file).path; }

}  // namespace

// Says nothing and keeps the reason. Like refuse, it returns false on every path, so a caller can
// return its result directly.
bool CacheStore::giveUp(const std::string& why) {
  unusable_ = why;
  return false;
}

// Said at once for a cache an option named; the default one is given up.
bool CacheStore::refuse(const std::string& why) {
  if (settings_.optional) return giveUp(why);
  say("cannot use the cache " + settings_.name + " (" + why + ")");
  return false;
}

// Held by another program (a scanner reading it), the file is waited for as
// long as a cache in use by another census, and the wait is said: a census
// that sits still for seconds should say why.
bool CacheStore::readStart(std::string& head, std::string& problem) {
  // The first try does not wait, so the message below appears just when there is a wait to
  // explain.
  if (platform::readFileStart(settings_.file, 100, head, problem, 0)) return true;
  // A failure that is not another program's hold would not be mended by waiting; `problem` then
  // still tells why the first try failed.
  if (!platform::isHeldUnshared(settings_.file) || settings_.waitMilliseconds == 0) return false;
  const int wait = settings_.waitMilliseconds;
  // 1500 is shown as "1500 ms" and 2000 as "2 s".
  say("waiting up to " +
      (wait % 1000 ? std::to_string(wait) + " ms" : std::to_string(wait / 1000) + " s") +
      " for the cache " + settings_.name +
      ", which another program has open (--wait sets how long)");
  return platform::readFileStart(settings_.file, 100, head, problem, settings_.waitMilliseconds);
}

// Sorts the file by its first 100 bytes. Where it answers refused, the reason has already been
// said or kept, so callers add no message. With mayChange false it renames nothing.
CacheStore::Found CacheStore::lookAtFile(bool mayChange) {
  const platform::NativeString& file = settings_.file;
  if (platform::isMissing(file)) return Found::nothing;
  platform::FileStatus status;
  if (platform::fileStatus(file, status) && status.directory) {
    refuse("a folder, not a file; name a file");
    return Found::refused;
  }
  std::string head, problem;
  if (!readStart(head, problem)) {
    refuse(problem + "; it is left as it is");
    return Found::refused;
  }
  // This must come before the comparisons below: an empty head matches every start and would be
  // taken for an old cache.
  if (head.empty()) return Found::database;  // a new cache
  if (mayBegin(head, kOldCacheStart, std::strlen(kOldCacheStart))) return Found::oldJson;
  if (!mayBegin(head, kDatabaseStart, sizeof kDatabaseStart)) {
    if (settings_.optional) {
      giveUp("the file is not a vstcensus cache; it is left as it is");
    } else {
      say(settings_.name + " is not a vstcensus cache; name a new file or one this program wrote");
    }
    return Found::refused;
  }
  // With a log beside it, the file alone does not show the database's whole state, so its size
  // proves nothing and the judgement is left to SQLite.
  if (platform::isMissing(beside(file, "-wal")) && cutShort(head, status.size)) {
    // A listing changes nothing: it says so, and the next scan moves it.
    if (!mayChange) {
      refuse("damaged: the file is cut short");
      return Found::refused;
    }
    // After the move the name is free, and the answer is still `database`: opening it for writing
    // makes a new one.
    if (!moveAside("the file is cut short")) return Found::refused;
  }
  return Found::database;
}

bool CacheStore::open() {
  Found found = lookAtFile(true);
  // A journal alone: an earlier version's first run, killed before it wrote
  // its cache.
  if (found == Found::nothing && hasOldJournal()) found = Found::oldJson;
  switch (found) {
    case Found::refused:
      return false;
    case Found::oldJson:
      // Each failed import has set notWritable_, and cache_ stays unopened, so record can tell why
      // results are not kept.
      if (!importOldCache()) return true;  // the scan goes on, keeping nothing
      break;
    case Found::nothing:
    case Found::database:
      break;
  }
  return openDatabase();
}

bool CacheStore::hasOldJournal() const {
  const platform::NativeString journal = beside(settings_.file, ".journal");
  std::string head, problem;
  // An empty journal has to be ruled out first, since mayBegin accepts an empty head.
  return !platform::isMissing(journal) && platform::readFileStart(journal, 64, head, problem) &&
         !head.empty() && mayBegin(head, kOldJournalStart, std::strlen(kOldJournalStart));
}

// A damaged file is moved aside and the open tried once more; if that finds damage again, the
// cache is refused rather than moved in a loop.
bool CacheStore::openDatabase() {
  std::string problem;
  Cache::Opened opened =
      cache_.open(settings_.file, Cache::Access::readWrite, settings_.waitMilliseconds, problem);
  if (opened == Cache::Opened::damaged) {
    if (!moveAside(problem)) return false;
    opened =
        cache_.open(settings_.file, Cache::Access::readWrite, settings_.waitMilliseconds, problem);
  }
  switch (opened) {
    case Cache::Opened::ok:
      return true;
    case Cache::Opened::unwritable:
      // Kept because record and unblock later give this as the reason nothing can be written.
      notWritable_ = problem;
      return openReadOnly();
    case Cache::Opened::notOurs:
      return refuseForeign(problem);
    default:
      return refuse(problem);
  }
}

// A cache that cannot be written still serves: read as it is, or, where not
// even the files a reader shares can be made beside it (a read-only
// folder), as a file no one changes meanwhile.
bool CacheStore::refuseForeign(const std::string& problem) {
  if (settings_.optional) return giveUp("the file is not a vstcensus cache; it is left as it is");
  say(settings_.name + " is not a vstcensus cache (" + problem +
      "); name a new file or one this program wrote");
  return false;
}

// The immutable access is tried after `failed` alone; a damaged or newer file is refused at once.
// A missing file counts as success with cache_ left unopened.
bool CacheStore::openReadOnly() {
  if (platform::isMissing(settings_.file)) return true;  // nothing to serve
  std::string problem;
  Cache::Opened opened =
      cache_.open(settings_.file, Cache::Access::readOnly, settings_.waitMilliseconds, problem);
  if (opened == Cache::Opened::failed) {
    opened =
        cache_.open(settings_.file, Cache::Access::immutable, settings_.waitMilliseconds, problem);
  }
  switch (opened) {
    case Cache::Opened::ok:
      return true;
    case Cache::Opened::notOurs:
      return refuseForeign(problem);
    default:
      return refuse(problem);
  }
}

// Serves a listing, which must leave the files as they are: a cut-short file is refused here,
// where open would move it aside.
bool CacheStore::openForReading() {
  switch (lookAtFile(false)) {
    case Found::refused:
      return false;
    case Found::nothing:
      return true;
    case Found::oldJson:
      // Listed where it is; the next scan or --unblock imports it.
      readOldForListing();
      return true;
    case Found::database:
      break;
  }
  return openReadOnly();
}

void CacheStore::readOldForListing() {
  std::string text, problem;
  OldEntries entries;
  // A cache that cannot be read brings a warning and no more; the journal is still read into the
  // same entries.
  if (!platform::readFile(settings_.file, text, problem) ||
      !readOldCache(text, settings_.probe.version, entries, problem)) {
    warn("cannot read the cache " + settings_.name + " (" + problem + ")");
  }
  const platform::NativeString journal = beside(settings_.file, ".journal");
  std::string journalText;
  if (!platform::isMissing(journal) && platform::readFile(journal, journalText, problem)) {
    std::size_t damaged = 0;
    readOldJournal(journalText, settings_.probe.version, entries, damaged);
  }
  // Set even when no entry was read, since its presence is what makes blocked answer from the old
  // entries instead of the database.
  oldEntries_ = std::move(entries);
}

// The old file goes into a new database made beside it, which then takes its
// name; the old file and its journal are renamed, never removed.
bool CacheStore::importOldCache() {
  const platform::NativeString& file = settings_.file;
  const std::string version = settings_.probe.version;
  const bool hasCache = !platform::isMissing(file);
  std::string text, problem;
  OldEntries entries;
  if (hasCache && !platform::readFile(file, text, problem)) {
    notWritable_ = problem;
    warn("cannot read the cache " + settings_.name + " (" + problem + "); this scan keeps nothing");
    return false;
  }
  // Unlike a file that cannot be read at all, one that cannot be parsed does not end the import:
  // the rows are whatever was gathered, perhaps none, and the old file is still set aside.
  if (hasCache && !readOldCache(text, version, entries, problem)) {
    warn("cannot read the cache " + settings_.name + " as earlier versions kept it (" + problem +
         "); its results are not taken over");
  }
  const platform::NativeString journal = beside(file, ".journal");
  std::string journalText;
  const bool hasJournal = hasOldJournal() && platform::readFile(journal, journalText, problem);
  if (hasJournal) {
    std::size_t damaged = 0;
    readOldJournal(journalText, version, entries, damaged);
    if (damaged > 0) {
      warn("damaged lines passed over in " + nameOf(journal) + ": " + std::to_string(damaged));
    }
  }
  std::vector<Cache::Row> rows;
  for (auto& [key, entry] : entries) {
    // The kind is derived from the result: one that asked for a deep part can serve deep runs, any
    // other serves plain runs. The rows get the present probe's identity, which find compares.
    const ScanKind kind = entry.result.deep.asked ? ScanKind::deep : ScanKind::plain;
    rows.push_back({std::move(entry.result), entry.stamp, settings_.probe, kind});
  }
  const platform::NativeString made = beside(file, ".importing");
  // An import stopped midway may have left these; otherwise the new database would be opened on
  // top of old rows or beside an old log. The empty suffix is the database itself.
  for (const char* leftover : {"", "-wal", "-shm"})
    platform::removeFile(beside(made, leftover), problem);
  {
    // The block ends the Cache's life before the file is renamed below. The failure path closes it
    // by hand, as it removes the file while still inside the block.
    Cache database;
    if (database.open(made, Cache::Access::readWrite, settings_.waitMilliseconds, problem) !=
            Cache::Opened::ok ||
        !database.storeAll(rows, problem)) {
      notWritable_ = problem;
      warn("cannot take the cache " + settings_.name + " into a database (" + problem +
           "); it is left as it is, and this scan keeps nothing");
      database.close();
      platform::removeFile(made, problem);
      return false;
    }
  }
  const platform::NativeString aside = freeName(beside(file, ".json-imported"));
  // The old file goes first to free the name. If that fails, the second rename is not tried and
  // the old cache stays where it was. With a journal alone there is nothing to set aside.
  if ((hasCache && !platform::renameFile(file, aside, problem)) ||
      !platform::renameFile(made, file, problem)) {
    notWritable_ = problem;
    warn("cannot take the cache " + settings_.name + " into a database (" + problem +
         "); this scan keeps nothing");
    platform::removeFile(made, problem);
    return false;
  }
  if (hasJournal)
    platform::renameFile(journal, freeName(beside(journal, ".json-imported")), problem);
  warn("the cache " + settings_.name +
       " was a file of an earlier vstcensus: " + std::to_string(rows.size()) +
       " results taken into the new cache, the file kept as " + nameOf(aside));
  return true;
}

bool CacheStore::moveAside(const std::string& why) {
  const platform::NativeString& file = settings_.file;
  const platform::NativeString aside = freeName(beside(file, ".damaged"));
  std::string problem;
  if (!platform::renameFile(file, aside, problem)) {
    return refuse("damaged (" + why + "), and it cannot be moved aside: " + problem);
  }
  // Its log goes with it: it belongs to that file, not to the new one.
  if (!platform::isMissing(beside(file, "-wal"))) {
    // SQLite finds a log by its database's name, so the log takes the new name plus "-wal"; left
    // behind, it would lie beside the new database.
    platform::renameFile(beside(file, "-wal"), beside(aside, "-wal"), problem);
  }
  warn("the cache " + settings_.name + " is damaged (" + why + "); it is moved to " +
       nameOf(aside) + " and a new cache started");
  return true;
}

std::optional<ModuleResult> CacheStore::find(const platform::NativeString& path,
                                             const ModuleStamp& stamp, double limit,
                                             std::uint64_t memoryLimit, ScanKind run,
                                             std::optional<ModuleStamp>* held) {
  std::lock_guard<std::mutex> lock(mutex_);
  return cache_.find(path, stamp, settings_.probe, run, limit, memoryLimit, held);
}

// The mutex is released on return, while the snapshot stays open until endFinding. The lock
// therefore does not keep record out in between; the caller's order of calls must.
void CacheStore::beginFinding() {
  std::lock_guard<std::mutex> lock(mutex_);
  cache_.beginFinding();
}

void CacheStore::endFinding() {
  std::lock_guard<std::mutex> lock(mutex_);
  cache_.endFinding();
}

std::optional<ModuleStamp> CacheStore::stampHeld(const platform::NativeString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return cache_.stampHeld(path);
}

std::vector<PathText> CacheStore::forgetRemoved(const std::vector<platform::NativeString>& roots,
                                                const std::vector<platform::NativeString>& found) {
  std::unordered_set<std::string> there;
  // Modules the scan has just found are spared a look at the disk; isMissing is asked about the
  // other rows.
  for (const platform::NativeString& path : found) there.insert(platform::pathKey(path));
  std::lock_guard<std::mutex> lock(mutex_);
  return cache_.forget(
      roots, [](const platform::NativeString& path) { return platform::isMissing(path); }, there);
}

void CacheStore::record(const ModuleResult& result, const ModuleStamp& stamp, ScanKind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string problem;
  if (cache_.writable() && cache_.store(result, stamp, settings_.probe, kind, problem)) return;
  if (!cache_.writable()) {
    problem = notWritable_.empty() ? "it cannot be written" : notWritable_;
  }
  // Noted at every failure, while the message is given once, so a long scan does not repeat it for
  // each module.
  kept_ = false;
  if (toldNotKept_) return;
  toldNotKept_ = true;
  say("cannot keep the results in the cache " + settings_.name + " (" + problem + ")");
}

std::vector<ModuleResult> CacheStore::blocked(const Cache::StampCheck& unchanged) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!oldEntries_) return cache_.blocked(settings_.probe.version, unchanged);
  std::vector<ModuleResult> blocked;
  for (const auto& [key, entry] : *oldEntries_) {
    platform::NativeString name;
    // The order matters: `name` is filled by nameFromText before unchanged uses it, and the check
    // of the file is not made for results that are not blocked.
    if (isBlocked(entry.result) &&
        nameFromText({entry.result.path, entry.result.pathBytes}, name) &&
        unchanged(name, entry.stamp)) {
      blocked.push_back(entry.result);
    }
  }
  return blocked;
}

std::optional<std::vector<std::vector<ModuleResult>>> CacheStore::unblock(
    const std::vector<platform::NativeString>& paths) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::vector<ModuleResult>> unblocked;
  if (!cache_.writable()) {
    say("cannot write the cache " + settings_.name + " (" +
        (notWritable_.empty() ? "it cannot be written" : notWritable_) + ")");
    return std::nullopt;
  }
  for (const platform::NativeString& path : paths) {
    std::string problem;
    auto done = cache_.unblock(path, problem);
    if (!done) {
      say("cannot write the cache " + settings_.name + " (" + problem + ")");
      return std::nullopt;
    }
    // One list per path, in the order given, so the caller can match them by index; a path with no
    // blocked rows has an empty list.
    unblocked.push_back(std::move(*done));
  }
  return unblocked;
}

void CacheStore::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Read before closing, and the file is renamed after it, once the database has let go of it.
  // moveAside runs with the mutex held, so it must not call a method that locks it.
  const bool damaged = cache_.damaged();
  cache_.close();
  if (damaged) moveAside("a damaged page was met while it was used");
}

}  // namespace census
