#include "census/journal.h"

#include <chrono>

namespace census {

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
