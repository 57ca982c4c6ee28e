#include "census/cache/journal.h"

#include <algorithm>
#include <chrono>

#include "census/json_nesting.h"

namespace census {

std::string journalHeader(const std::string& probeVersion) {
  return "{\"vstcensusJournal\":" + std::to_string(kCacheFormat) +
         ",\"probe\":" + quoteJson(probeVersion) + "}\n";
}

std::string journalEntryLine(const ModuleResult& result, const ModuleStamp& stamp) {
  return "{\"size\":" + std::to_string(stamp.size) +
         ",\"modified\":" + std::to_string(stamp.modified) +
         ",\"result\":" + resultJson(result, DocumentForm::text, false) + "}";
}

namespace {

// The members are looked at where they are: a copy of a forged one would go
// down all its nesting.
bool isJournalHeader(const Json& json, const std::string& probeVersion) {
  if (!json.is_object()) return false;
  const auto format = json.find("vstcensusJournal");
  const auto probe = json.find("probe");
  return format != json.end() && format->is_number_integer() &&
         readsCacheFormat(format->get<std::int64_t>()) && probe != json.end() &&
         probe->is_string() && *probe == probeVersion;
}

}  // namespace

bool isJournalOf(const std::string& journal, const std::string& probeVersion) {
  const std::string_view line(journal.data(), std::min(journal.find('\n'), journal.size()));
  return nestsWithin(line) &&
         isJournalHeader(Json::parse(line.begin(), line.end(), nullptr, false), probeVersion);
}

std::size_t readJournal(const std::string& journal, const std::string& probeVersion,
                        std::size_t& damaged, const std::function<bool(const Json&)>& take) {
  damaged = 0;
  std::size_t taken = 0;
  bool first = true;
  for (std::size_t at = 0; at < journal.size();) {
    std::size_t end = journal.find('\n', at);
    const bool last = end == std::string::npos || end + 1 == journal.size();
    if (end == std::string::npos) end = journal.size();
    const std::string_view line(journal.data() + at, end - at);
    const Json json = nestsWithin(line) ? Json::parse(line.begin(), line.end(), nullptr, false)
                                        : Json(Json::value_t::discarded);
    at = end + 1;
    if (first) {
      first = false;
      if (!isJournalHeader(json, probeVersion)) return 0;  // another version's, or none of ours
      continue;
    }
    if (json.is_discarded() || !take(json)) {
      if (!last) ++damaged;
      continue;
    }
    ++taken;
  }
  return taken;
}

bool Journal::open(const platform::NativeString& path, const std::string& prefix,
                   std::string& problem) {
  file_ = std::make_unique<platform::AppendFile>();
  if (!file_->open(path, problem) || (!prefix.empty() && !file_->append(prefix, problem))) {
    file_.reset();
    return false;
  }
  open_ = true;
  stopping_ = false;
  dirty_ = false;  // a header or line end alone is no loss
  flusher_ = std::thread([this] { flushEverySecond(); });
  return true;
}

void Journal::add(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return;
  std::string problem;
  // One write for the whole line, so a kill leaves at most the last one cut.
  if (!file_->append(line + "\n", problem) && problem_.empty()) problem_ = problem;
  dirty_ = true;
}

// The disk is written outside the lock: appending and flushing one file may
// go on at once, and a flush that takes long must not hold up the census.
void Journal::flushEverySecond() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
    const bool last = stopping_;
    if (dirty_) {
      dirty_ = false;
      lock.unlock();
      std::string problem;
      const bool flushed = file_->flushToDisk(problem);
      lock.lock();
      if (!flushed && problem_.empty()) problem_ = problem;
    }
    if (last) return;
  }
}

bool Journal::close(std::string* problem) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return problem_.empty();
    open_ = false;
    stopping_ = true;
  }
  wake_.notify_all();
  flusher_.join();
  file_.reset();
  if (problem) *problem = problem_;
  return problem_.empty();
}

}  // namespace census
