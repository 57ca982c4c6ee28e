/*
 * Reads option values typed as text into numbers and finds the known option a mistyped one
 * resembles. Each parser checks the spelling, converts, then checks the range, and writes its
 * output argument only on success, so a refused value leaves the caller's number as it was. The
 * two parsers of seconds share one grammar and differ only in their lower bound.
 */
#include "census/option_values.h"

#include <algorithm>
#include <cstdlib>

namespace census {
namespace {

bool allOf(const std::string& text, const char* allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

std::size_t digitsAt(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end - at;
}

}  // namespace

bool parseJobs(const std::string& text, unsigned& jobs) {
  // Four digits at most keep strtoul far from overflow; "0004" reads as 4, but "00004" is refused
  // for its length.
  if (!allOf(text, "0123456789") || text.size() > 4) return false;
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value < 1 || value > 1024) return false;
  jobs = static_cast<unsigned>(value);
  return true;
}

namespace {

bool parseSecondsFrom(const std::string& text, double least, double& seconds) {
  // The grammar is checked first: strtod alone would take " 5", a sign,
  // "inf", "nan" and "0x1p3".
  std::size_t at = digitsAt(text, 0);
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." alone, with
  // none, does not.
  std::size_t mantissa = at;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction = digitsAt(text, at + 1);
    mantissa += fraction;
    at += 1 + fraction;
  }
  if (mantissa == 0 || mantissa > 32) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t exponent = digitsAt(text, at);
    if (exponent == 0) return false;
    at += exponent;
  }
  if (at != text.size()) return false;
  const double value = std::strtod(text.c_str(), nullptr);
  // "1e999" fits the grammar but converts to infinity, and is refused here.
  if (!(value >= least && value <= 1e6)) return false;
  seconds = value;
  return true;
}

}  // namespace

bool parseSeconds(const std::string& text, double& seconds) {
  return parseSecondsFrom(text, 0.001, seconds);
}

bool parseWait(const std::string& text, double& seconds) {
  return parseSecondsFrom(text, 0, seconds);
}

namespace {

// Letters inserted, removed or changed to make `a` into `b`.
std::size_t editDistance(const std::string& a, const std::string& b) {
  // One row of the distance table is enough: row[j] is the distance from the letters of `a` taken
  // so far to the first j of `b`. `diagonal` keeps the previous row's value at j - 1, which has
  // been overwritten by the time it is needed.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string> nearestOption(const std::string& given,
                                         const std::vector<std::string>& known) {
  if (given.size() < 2 || given[0] != '-') return std::nullopt;
  std::optional<std::string> best;
  std::size_t bestDistance = 3;  // more letters off than this is another word
  std::vector<std::string> starting;
  for (const std::string& name : known) {
    if (name.size() <= 2) continue;  // short options are one letter: any is near
    if (name.rfind(given, 0) == 0) starting.push_back(name);
    const std::size_t distance = editDistance(given, name);
    // Strictly less, so of two equally near names the earlier in `known` wins.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = name;
    }
  }
  // A single completion beats a nearer spelling. With several, as "--js" for "--json" and
  // "--jsonl", distance decides: 2 against 3 gives "--json".
  if (starting.size() == 1) return starting.front();
  return best;
}

}  // namespace census
