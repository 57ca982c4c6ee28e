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
  std::string prefix, problem;
  if (left.empty()) {
    prefix = journalHeader(cache_.probeVersion());
  } else if (left.back() != '\n') {
    prefix = "\n";  // closes the line that was cut short
  }
  if (!journal_.open(journalFile_, prefix, problem)) {
    say("cannot write the journal: " + problem);
    kept_ = false;
  }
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
  if (cache_.load(text, problem)) return true;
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
  std::size_t damaged = 0;
  cache_.merge(text, damaged);
  if (damaged > 0) {
    say("damaged lines passed over in " + pathText(journalFile_).path + ": " +
        std::to_string(damaged));
  }
  // A cache that could not be used is replaced only after the full scan.
  if (cacheUsable && save() && platform::removeFile(journalFile_, problem)) return "";
  return text;
}

void CacheStore::record(const ModuleResult& result, const ModuleStamp& stamp) {
  journal_.add(journalEntryLine(result, stamp));
  std::lock_guard<std::mutex> lock(mutex_);
  cache_.store(result, stamp);
}

void CacheStore::close() {
  std::string problem;
  if (!journal_.close(&problem)) {
    say("cannot write the journal: " + problem);
    kept_ = false;
  }
  if (cache_.changed() && !save()) return;  // the journal still holds the results
  if (!platform::removeFile(journalFile_, problem)) say(problem);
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
