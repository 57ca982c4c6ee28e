// Whether the census's reader is still there while probes run: standard
// output whose reader has gone, and (when asked) the end of standard input,
// the way a host with no console tells the census to stop. Also standard
// input read whole, for a list of paths. The build links
// reader_watch_posix.cpp or reader_watch_windows.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class ReaderGone { outputClosed, inputEnded };

// Watches on a thread of its own until destroyed; `gone` is called on that
// thread, at most once. Standard output is watched where the system tells
// that a pipe's reader closed it; a terminal or a file never closes so.
// Standard input, under `inputEnd`, ends when its writer closes it, at once
// when it is a file, the null device or not there at all; a Windows console
// is not watched (Ctrl-C serves there). What comes in on it is read and
// dropped.
class ReaderWatch {
 public:
  ReaderWatch(bool inputEnd, std::function<void(ReaderGone)> gone);
  ~ReaderWatch();
  ReaderWatch(const ReaderWatch&) = delete;
  ReaderWatch& operator=(const ReaderWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Standard input read to its end, as bytes. False, with the system's words in
// `problem`, when it cannot be read.
bool readStandardInput(std::string& content, std::string& problem);

}  // namespace platform
