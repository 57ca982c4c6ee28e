/*
 * Moves one index over the text to check its whole form, then lets strtod work out the value and
 * tests the range.
 */
#include "census/time_limit.h"

#include <cctype>
#include <cstdlib>

namespace census {
namespace {

std::size_t digitsAt(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return end - at;
}

}  // namespace

bool parseSeconds(const std::string& text, double& seconds) {
  // Checked before strtod, which would also take "0x10", "inf" and a sign.
  std::size_t at = digitsAt(text, 0);
  std::size_t mantissa = at;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction = digitsAt(text, at + 1);
    mantissa += fraction;
    at += 1 + fraction;
  }
  // Digits on either side of the point will do: "5." and ".5" pass, "." does not.
  if (mantissa == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t exponent = digitsAt(text, at);
    if (exponent == 0) return false;
    at += exponent;
  }
  // Characters left over, as in "30s", fail here.
  if (at != text.size()) return false;
  const double value = std::strtod(text.c_str(), nullptr);
  // `seconds` is written only after this test, so a refused text leaves it as it was.
  if (!(value >= 0.001 && value <= 1e6)) return false;
  seconds = value;
  return true;
}

}  // namespace census
