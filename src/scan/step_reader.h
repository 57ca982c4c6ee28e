// The census's end of the step channel (scan/steps.h): what comes is read as
// it comes, in pieces of any size, and only the last whole record is kept.
// The channel is the module's to write to as well, so nothing it writes may
// cost more than the reading: a record longer than any the probe writes is
// dropped, bytes after the last line end wait for theirs in a small buffer.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace scan {

class StepReader {
 public:
  // Longer than every record the probe writes ("class 2147483647").
  static constexpr std::size_t kLongestRecord = 64;

  void add(const char* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
      const char* end = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
      const std::size_t length = (end ? static_cast<std::size_t>(end - data) : size) - at;
      if (!overlong_ && partial_.size() + length <= kLongestRecord) {
        partial_.append(data + at, length);
      } else {
        overlong_ = true;
        partial_.clear();
      }
      if (!end) return;
      if (!overlong_) last_ = partial_;
      partial_.clear();
      overlong_ = false;
      at += length + 1;
    }
  }

  // The last whole record, line end taken off; empty when none came.
  const std::string& last() const { return last_; }

 private:
  std::string last_;
  std::string partial_;    // after the last line end, while it is short enough
  bool overlong_ = false;  // the record being read is too long to keep
};

}  // namespace scan
