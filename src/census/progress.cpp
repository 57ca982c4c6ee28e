/*
 * Keeps one status line on standard error up to date by writing over it in place. Before beginScan
 * the line is drawn from calls to searching; after it a clock thread redraws once a second, and
 * sooner when started or ended wakes it. The text, the counts and the map of running modules are
 * shared under one mutex, and stop joins the thread before the last wipe. When the line is not
 * shown, each public call returns before touching any of this.
 */
#include "census/progress.h"

#include <algorithm>

#include "platform/console.h"
#include "text/terminal.h"

namespace census {

std::string progressLine(const std::string& text, std::size_t columns) {
  // The floor of 2 keeps the unsigned subtraction from wrapping: 80 columns give a room of 79, and
  // 0 or 1 give 1.
  const std::size_t room = std::max<std::size_t>(columns, 2) - 1;
  const std::string shown = text::fitColumns(text::terminalText(text), room);
  // Spaces rather than an erase sequence, which not every console knows.
  return "\r" + shown + std::string(room - text::displayWidth(shown), ' ');
}

std::string clearedProgressLine(std::size_t columns) {
  return "\r" + std::string(std::max<std::size_t>(columns, 2) - 1, ' ') + "\r";
}

std::string scanProgressText(std::size_t done, std::size_t total, const std::string& longest,
                             long seconds, std::size_t othersRunning, std::size_t columns) {
  const std::string count = "[" + std::to_string(done) + "/" + std::to_string(total) + "]";
  if (longest.empty()) return count;
  std::string time = " running " + std::to_string(seconds) + " s";
  if (othersRunning > 0) time += " (+" + std::to_string(othersRunning) + " more)";
  const std::size_t room = std::max<std::size_t>(columns, 2) - 1;
  // The 1 is the space after the count. With 40 columns the room is 39; "[3/12]" takes 6 and "
  // running 6 s" takes 12, so fixed is 19 and the name gets 20.
  const std::size_t fixed = count.size() + 1 + time.size();
  const std::string name = text::terminalText(longest);
  if (fixed >= room) return count + " " + name + time;  // cut at the end, as any line
  // A result shorter than the name means it was cut; it is then cut again to one column less,
  // which leaves place for the "~".
  const std::string fitted = text::fitColumns(name, room - fixed);
  return count + " " +
         (fitted.size() < name.size() ? text::fitColumns(fitted, room - fixed - 1) + "~" : fitted) +
         time;
}

ProgressLine::ProgressLine(bool shown) : shown_(shown) {
  if (shown_) columns_ = platform::terminalColumns();
}

void ProgressLine::searching(std::size_t folders, std::size_t modules) {
  if (!shown_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  // Counts that come too soon are dropped, not queued, so the line may lag until the next call.
  if (now - lastSearchDraw_ < std::chrono::milliseconds(100)) return;
  lastSearchDraw_ = now;
  text_ = "searching: " + std::to_string(folders) + (folders == 1 ? " folder, " : " folders, ") +
          std::to_string(modules) + (modules == 1 ? " module found" : " modules found");
  drawLocked();
}

void ProgressLine::beginScan(std::size_t total) {
  if (!shown_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  total_ = total;
  text_ = scanProgressText(0, total_, "", 0, 0, columns_);
  drawLocked();
  // The new thread blocks on mutex_ until this call returns. The joinable test matters on a second
  // call: assigning over a running thread would terminate the program.
  if (!clock_.joinable()) clock_ = std::thread([this] { redrawEachSecond(); });
}

void ProgressLine::started(std::size_t id, const std::string& name) {
  if (!shown_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // An id used again replaces its entry, and its time starts anew.
  running_[id] = {name, Clock::now()};
  wake_.notify_one();
}

void ProgressLine::ended(std::size_t id) {
  if (!shown_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  running_.erase(id);
  ++done_;
  wake_.notify_one();
}

void ProgressLine::clear() {
  if (!shown_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_) platform::writeText(stderr, clearedProgressLine(columns_));
  drawn_ = false;
}

void ProgressLine::stop() {
  if (!shown_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so the clock thread either sees it at its next test or is already
    // waiting and gets the notify.
    stopping_ = true;
    wake_.notify_one();
  }
  // Joined with the lock released: the thread must take mutex_ again to leave its wait, so joining
  // while holding it would hang.
  if (clock_.joinable()) clock_.join();
  clear();
}

void ProgressLine::drawLocked() {
  platform::writeText(stderr, progressLine(text_, columns_));
  drawn_ = true;
}

// The longest-running module names the line: the one that may be hanging.
void ProgressLine::redrawEachSecond() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // Entries are in id order and the first smallest is kept, so of two with the same start the
    // lower id is named.
    const auto longest = std::min_element(
        running_.begin(), running_.end(),
        [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
    if (longest == running_.end()) {
      text_ = scanProgressText(done_, total_, "", 0, 0, columns_);
    } else {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - longest->second.since)
              .count();
      text_ = scanProgressText(done_, total_, longest->second.name, static_cast<long>(seconds),
                               running_.size() - 1, columns_);
    }
    drawLocked();
    // Waiting releases mutex_, which lets the other calls in. A spurious wake-up only costs one
    // more draw.
    wake_.wait_for(lock, std::chrono::seconds(1));
  }
}

}  // namespace census
