// What the census says to the person running it (standard error) and what it
// writes as its output (standard output), each flushed as it is written. The
// first failed write of the output is kept: the results did not all arrive,
// and the run must end saying so. What was said is kept too, exact, for the
// machine format's "warnings".
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "text/terminal.h"

namespace census {

// Every message said so far, in order, as it was before the terminal's
// cleaning: JSON keeps names exactly.
inline std::vector<std::string> messagesSaid(const std::string* add = nullptr) {
  static std::mutex mutex;
  static std::vector<std::string> said;
  std::lock_guard<std::mutex> lock(mutex);
  if (add) said.push_back(*add);
  return add ? std::vector<std::string>() : said;
}

// One line: a name in the message may hold any byte, and none of them may
// act on the terminal or start a line of its own.
inline void say(const std::string& message) {
  messagesSaid(&message);
  platform::writeText(stderr, "vstcensus: " + text::terminalText(message) + "\n");
}

// Under -q warnings are not shown; they are still kept for the machine
// format. Set once, before anything is said.
inline bool& warningsHidden() {
  static bool hidden = false;
  return hidden;
}

// What the person may want to know but the run recovers from: a folder not
// searched, a damaged cache replaced, a wait for another census.
inline void warn(const std::string& message) {
  if (!warningsHidden()) {
    say(message);
  } else {
    messagesSaid(&message);
  }
}

// Empty while every write of the output has succeeded.
inline std::string outputProblem(const std::string& problem = {}) {
  static std::mutex mutex;
  static std::string first;
  std::lock_guard<std::mutex> lock(mutex);
  if (first.empty()) first = problem;
  return first;
}

// False when the output could not be written (its reader has gone, as with
// `| head`, or the disk is full); the first problem is kept.
inline bool writeOutput(std::string_view text) {
  std::string problem;
  if (platform::writeText(stdout, text, &problem)) return true;
  outputProblem(problem);
  return false;
}

}  // namespace census
