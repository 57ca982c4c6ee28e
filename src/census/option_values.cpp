#include "census/option_values.h"

#include <cerrno>
#include <cstdlib>

namespace census {
namespace {

bool allOf(const std::string& text, const char* allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

}  // namespace

bool parseJobs(const std::string& text, unsigned& jobs) {
  if (!allOf(text, "0123456789") || text.size() > 4) return false;
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value < 1 || value > 1024) return false;
  jobs = static_cast<unsigned>(value);
  return true;
}

bool parseSeconds(const std::string& text, double& seconds) {
  // strtod alone would take " 5", "inf", "nan" and "0x1p3".
  if (!allOf(text, "0123456789.eE+-") || text.size() > 32) return false;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  if (!(value >= 0.001 && value <= 1e6)) return false;
  seconds = value;
  return true;
}

}  // namespace census
