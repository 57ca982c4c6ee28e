// The progress line on standard error, while it is a terminal: a counter
// while discovery searches, then how many modules are done and which one has
// been running longest, and for how long, so a module that hangs is named
// while it hangs. The line fits the terminal's width, is redrawn each second
// and is wiped before anything else is written and at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace census {

// One line's text, cleaned, cut to `columns` - 1 columns (a line that fills
// the last column wraps on some terminals) and padded with spaces over what
// a longer line left, after a carriage return.
std::string progressLine(const std::string& text, std::size_t columns);
// A carriage return, spaces over the whole line, and a carriage return.
std::string clearedProgressLine(std::size_t columns);

// What the line says while modules are probed: "[3/12] Stuck.vst3 running
// 6 s", and "(+2 more)" when others run too. A name too long for `columns`
// is cut, so the time is always shown.
std::string scanProgressText(std::size_t done, std::size_t total, const std::string& longest,
                             long seconds, std::size_t othersRunning, std::size_t columns);

class ProgressLine {
 public:
  // Draws nothing unless `shown`.
  explicit ProgressLine(bool shown);
  ~ProgressLine() { stop(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Discovery's counts, drawn at most ten times a second.
  void searching(std::size_t folders, std::size_t modules);
  // The scan of `total` modules begins: redrawn each second from now on.
  void beginScan(std::size_t total);
  void started(std::size_t id, const std::string& name);
  void ended(std::size_t id);
  // Wipes the line so other text can be written; the next draw restores it.
  void clear();
  // Stops the redrawing and wipes the line for good.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Running {
    std::string name;
    Clock::time_point since;
  };

  void drawLocked();
  void redrawEachSecond();

  const bool shown_;
  std::size_t columns_ = 80;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread clock_;
  bool stopping_ = false;
  bool drawn_ = false;
  std::string text_;
  Clock::time_point lastSearchDraw_{};
  std::size_t done_ = 0, total_ = 0;
  std::map<std::size_t, Running> running_;
};

}  // namespace census
