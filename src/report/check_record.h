// The JSON text of one check's outcome: a line of the deep part, written as
// soon as the check ends, so a crash in a later check costs it nothing.
// Plain data in, text out; knows nothing of modules.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace report {

// A measured value, already JSON text (a number, a quoted string, an array).
struct Measure {
  std::string name;
  std::string json;
};

struct CheckRecord {
  std::string check;   // "sampleSizes", "buses", ...
  std::string result;  // "pass", "warn", "fail", "skipped"
  std::string detail;  // one sentence
  std::vector<Measure> measures;

  void measure(const std::string& name, double value);
  void measure(const std::string& name, std::int64_t value);
  void measureText(const std::string& name, const std::string& text);
  void measureTexts(const std::string& name, const std::vector<std::string>& texts);
};

// The text as a JSON string literal, quotes included.
std::string quoted(const std::string& text);

// {"class":N,"check":NAME,"result":R,"detail":D,...measures}, no line end.
std::string checkLineText(std::int32_t classIndex, const CheckRecord& record);

}  // namespace report
