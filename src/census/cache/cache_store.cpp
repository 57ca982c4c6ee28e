#include "census/cache/cache_store.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "census/messages.h"
#include "census/path_name.h"
#include "platform/children.h"

namespace census {
namespace {

// How long a census waits for another to finish with the cache: enough for a
// short scan or the end of a long one, not so long that a second run seems
// to hang.
constexpr std::chrono::seconds kLockWait{10};

// Whether a file's text is one this program wrote, whole or cut short
// (`start`: how it begins), or empty. Anything else is someone's own file.
bool writtenByUs(const std::string& text, const std::string& start) {
  const std::size_t compared = std::min(text.size(), start.size());
  return text.compare(0, compared, start, 0, compared) == 0;
}

const std::string kCacheStart = "{\"vstcensusCache\":";
const std::string kJournalStart = "{\"vstcensusJournal\":";

}  // namespace

CacheStore::CacheStore(platform::NativeString file, std::string name,
                       const std::string& probeVersion, bool optional)
    : file_(std::move(file)),
      journalFile_(file_ + platform::fromUtf8(".journal")),
      name_(std::move(name)),
      cache_(probeVersion),
      optional_(optional) {}

bool CacheStore::giveUp(const std::string& why) {
  unusable_ = why;
  return false;
}

// Even with --rescan the cache is read: entries of modules outside this scan
// stay.
bool CacheStore::open() {
  if (!lock()) return false;
  bool refused = false;
  const bool usable = load(refused);
  std::string left;
  if (refused || !mergeJournal(usable, left)) return false;
  if (left.empty()) {
    journalPrefix_ = journalHeader(cache_.probeVersion());
  } else if (left.back() != '\n') {
    journalPrefix_ = "\n";  // closes the line that was cut short
  }
  // A cache the census can do without is given up now, while the run can
  // still go on without it, rather than with the first result.
  if (optional_) {
    std::string problem;
    std::call_once(journalOnce_,
                   [&] { journalOpened_ = journal_.open(journalFile_, journalPrefix_, problem); });
    if (!journalOpened_) return giveUp("cannot write its journal: " + problem);
  }
  return true;
}

void CacheStore::openJournal() {
  std::string problem;
  journalOpened_ = journal_.open(journalFile_, journalPrefix_, problem);
  if (!journalOpened_) {
    say("cannot write the journal: " + problem);  // which names the file
    kept_ = false;
  }
}

void CacheStore::closeJournal() {
  std::call_once(journalOnce_, [] {});  // a result after this is not journaled
  journal_.close();
}

// Two censuses on one cache would each write their own results over the
// other's. False when another holds it for longer than the wait.
bool CacheStore::lock() {
  const platform::NativeString lockFile = file_ + platform::fromUtf8(".lock");
  const auto waitUntil = std::chrono::steady_clock::now() + kLockWait;
  for (bool told = false;; told = true) {
    std::string problem;
    const auto attempt = lock_.tryTake(lockFile, problem);
    if (attempt == platform::FileLock::Attempt::taken) return true;
    if (attempt == platform::FileLock::Attempt::failed) {
      if (optional_) return giveUp("cannot lock it: " + problem);
      // Where no lock file can be made, the cache can seldom be written
      // either; the run goes on, and says so if it cannot.
      say("cannot lock the cache " + name_ + ": " + problem);
      return true;
    }
    if (std::chrono::steady_clock::now() >= waitUntil || platform::interrupted()) {
      say("another vstcensus is using " + name_ + "; try again once it has finished");
      return false;
    }
    if (!told) warn("waiting for another vstcensus that is using " + name_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// False, with a message, when the cache is there but cannot be used;
// `refused` too when the file is not a cache at all, and must be left alone,
// and when an optional cache cannot be read.
bool CacheStore::load(bool& refused) {
  if (platform::isMissing(file_)) return true;  // the first run
  std::string text, problem;
  if (!platform::readFile(file_, text, problem)) {
    refused = optional_;
    if (optional_) return giveUp(problem);
    // There, but held by another program or no file: what it holds would be
    // lost were it replaced with this run's results alone. They stay in the
    // journal for the next run instead.
    keepCacheFile_ = true;
    say("cannot use the cache " + name_ + " (" + problem +
        "); scanning every module and leaving the file as it is");
    return false;
  }
  if (!writtenByUs(text, kCacheStart)) {
    refused = true;
    if (optional_) return giveUp("the file is not a vstcensus cache; it is left as it is");
    say(name_ + " is not a vstcensus cache; name a new file or one this program wrote");
    return false;
  }
  try {
    if (cache_.load(text, problem)) return true;
  } catch (const std::bad_alloc&) {
    problem = "out of memory reading it";
  }
  warn("cannot use the cache " + name_ + " (" + problem + "); scanning every module");
  return false;
}

// Takes a journal's results into the cache, and the journal is done with once
// the cache is written. Gives what is left in the journal to append to in
// `left`. False, with nothing written, when the file is not a journal.
bool CacheStore::mergeJournal(bool cacheUsable, std::string& left) {
  left.clear();
  if (platform::isMissing(journalFile_)) return true;
  std::string text, problem;
  if (!platform::readFile(journalFile_, text, problem)) {
    say("cannot read the journal: " + problem);
    return true;
  }
  if (!writtenByUs(text, kJournalStart)) {
    if (optional_) {
      return giveUp(pathText(journalFile_).path +
                    " is not a vstcensus journal; it is left as it is");
    }
    say(pathText(journalFile_).path + " is not a vstcensus journal; it is where the cache " +
        name_ + " keeps its journal, so name another cache file");
    return false;
  }
  // Another format's or probe version's: this run's results go into a new
  // one, where the next run finds them.
  if (!text.empty() && !isJournalOf(text, cache_.probeVersion())) {
    if (platform::removeFile(journalFile_, problem)) return true;
    say(problem);
  }
  std::size_t damaged = 0;
  try {
    cache_.merge(text, damaged);
  } catch (const std::bad_alloc&) {
    say("cannot read the journal " + pathText(journalFile_).path + ": out of memory");
    return true;
  }
  if (damaged > 0) {
    warn("damaged lines passed over in " + pathText(journalFile_).path + ": " +
         std::to_string(damaged));
  }
  // A cache that could not be used is replaced only after the full scan.
  if (!(cacheUsable && save() && platform::removeFile(journalFile_, problem))) left = text;
  return true;
}

void CacheStore::record(const ModuleResult& result, const ModuleStamp& stamp) {
  std::call_once(journalOnce_, [this] { openJournal(); });
  journal_.add(journalEntryLine(result, stamp));
  std::lock_guard<std::mutex> lock(mutex_);
  cache_.store(result, stamp);
}

void CacheStore::close() {
  std::string problem;
  if (!journal_.close(&problem)) {
    say("cannot write the journal " + pathText(journalFile_).path + ": " + problem);
    kept_ = false;
  }
  if (cache_.changed() && !save()) return;  // the journal still holds the results
  // What is at the journal's name is ours to remove only when it served as
  // the journal: it may be a FIFO or a folder of the user's.
  if (journalOpened_ && !platform::removeFile(journalFile_, problem)) say(problem);
}

bool CacheStore::save() {
  if (keepCacheFile_) return false;
  std::string problem;
  try {
    if (platform::replaceFile(file_, cache_.text(), problem)) return true;
  } catch (const std::bad_alloc&) {
    problem = "out of memory";
  }
  say("cannot write the cache: " + problem);
  kept_ = false;
  return false;
}

}  // namespace census

namespace census {

std::optional<std::vector<std::vector<ModuleResult>>> CacheStore::unblock(
    const std::vector<platform::NativeString>& paths) {
  std::vector<std::vector<ModuleResult>> unblocked;
  bool any = false;
  for (const platform::NativeString& path : paths) {
    unblocked.push_back(cache_.unblock(path));
    any = any || !unblocked.back().empty();
  }
  if (any && !save()) return std::nullopt;
  return unblocked;
}

}  // namespace census
