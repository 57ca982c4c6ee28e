#include "census/cache/cache_store.h"

#include <new>

#include "census/messages.h"
#include "census/path_name.h"

namespace census {

CacheStore::CacheStore(platform::NativeString file, std::string name,
                       const std::string& probeVersion)
    : file_(std::move(file)),
      journalFile_(file_ + platform::fromUtf8(".journal")),
      name_(std::move(name)),
      cache_(probeVersion) {}

// Even with --rescan the cache is read: entries of modules outside this scan
// stay.
void CacheStore::open() {
  const bool usable = load();
  const std::string left = mergeJournal(usable);
  if (left.empty()) {
    journalPrefix_ = journalHeader(cache_.probeVersion());
  } else if (left.back() != '\n') {
    journalPrefix_ = "\n";  // closes the line that was cut short
  }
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

// False, with a message, when the cache is there but cannot be used.
bool CacheStore::load() {
  if (platform::isMissing(file_)) return true;  // the first run
  std::string text, problem;
  if (!platform::readFile(file_, text, problem)) {
    // There, but held by another program or no file: what it holds would be
    // lost were it replaced with this run's results alone. They stay in the
    // journal for the next run instead.
    keepCacheFile_ = true;
    say("cannot use the cache " + name_ + " (" + problem +
        "); scanning every module and leaving the file as it is");
    return false;
  }
  try {
    if (cache_.load(text, problem)) return true;
  } catch (const std::bad_alloc&) {
    problem = "out of memory reading it";
  }
  say("cannot use the cache " + name_ + " (" + problem + "); scanning every module");
  return false;
}

// Takes a journal's results into the cache, and the journal is done with once
// the cache is written. Gives what is left in the journal to append to.
std::string CacheStore::mergeJournal(bool cacheUsable) {
  if (platform::isMissing(journalFile_)) return "";
  std::string text, problem;
  if (!platform::readFile(journalFile_, text, problem)) {
    say("cannot read the journal: " + problem);
    return "";
  }
  // Another format's or probe version's: this run's results go into a new
  // one, where the next run finds them.
  if (!text.empty() && !isJournalOf(text, cache_.probeVersion())) {
    if (platform::removeFile(journalFile_, problem)) return "";
    say(problem);
  }
  std::size_t damaged = 0;
  try {
    cache_.merge(text, damaged);
  } catch (const std::bad_alloc&) {
    say("cannot read the journal " + pathText(journalFile_).path + ": out of memory");
    return "";
  }
  if (damaged > 0) {
    say("damaged lines passed over in " + pathText(journalFile_).path + ": " +
        std::to_string(damaged));
  }
  // A cache that could not be used is replaced only after the full scan.
  if (cacheUsable && save() && platform::removeFile(journalFile_, problem)) return "";
  return text;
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
