// The journal: an append-only file beside the cache that holds each result
// as it finishes, so a census that is killed, or a machine that loses power,
// keeps what was scanned. It is flushed to disk at least once a second and
// merged into the cache at the end of the run and at the start of the next.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "census/cache/cache.h"
#include "census/result.h"
#include "platform/files.h"

namespace census {

// The journal's first line: its format and the probe version whose results
// it holds.
std::string journalHeader(const std::string& probeVersion);
// The line that records one result (also the cache file's entry).
std::string journalEntryLine(const ModuleResult& result, const ModuleStamp& stamp);

// Gives `take` each entry line of a journal of this format and probe
// version, as JSON, in order; `take` says whether it was an entry. Gives how
// many were. A last line that is cut short or damaged was being written
// when the writer stopped and is dropped; any other damaged line is counted
// in `damaged` and passed over. A journal of another format or probe
// version, or none of ours, gives nothing.
std::size_t readJournal(const std::string& journal, const std::string& probeVersion,
                        std::size_t& damaged, const std::function<bool(const Json&)>& take);

// Whether the journal's first line is this format's header for this probe
// version: a journal of another is no place for this run's results.
bool isJournalOf(const std::string& journal, const std::string& probeVersion);

class Journal {
 public:
  Journal() = default;
  ~Journal() { close(); }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens the file for appending; `prefix` (a line end to close a cut line,
  // a header for a new file) is written first. Starts the flushing to disk.
  bool open(const platform::NativeString& path, const std::string& prefix, std::string& problem);
  // Appends one line; safe from any thread.
  void add(const std::string& line);
  // Stops the flushing after flushing what is left, and closes the file.
  // False, with the first problem met, when any line may not have reached
  // the disk.
  bool close(std::string* problem = nullptr);

 private:
  void flushEverySecond();

  std::unique_ptr<platform::AppendFile> file_;  // while open
  std::thread flusher_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = false;
  bool stopping_ = false;
  bool dirty_ = false;
  std::string problem_;
};

}  // namespace census
