/*
 * Reads the digits, then at most one suffix letter that becomes a shift, refusing overflow at both
 * steps; `bytes` is written only on success.
 */
#include "census/memory_size.h"

#include <cctype>
#include <limits>

namespace census {

bool parseMemorySize(const std::string& text, std::uint64_t& bytes) {
  std::size_t digits = 0;
  std::uint64_t number = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])); ++digits) {
    const unsigned digit = static_cast<unsigned>(text[digits] - '0');
    // Checked before multiplying, since unsigned arithmetic would wrap unnoticed.
    if (number > (kMax - digit) / 10) return false;
    number = number * 10 + digit;
  }
  if (digits == 0 || number == 0 || text.size() > digits + 1) return false;
  unsigned shift = 0;
  if (text.size() == digits + 1) {
    switch (std::toupper(static_cast<unsigned char>(text.back()))) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      case 'T':
        shift = 40;
        break;
      default:
        return false;
    }
  }
  // With T the largest number that passes is 16777215; 16777216T would be 2^64.
  if (number > (kMax >> shift)) return false;
  bytes = number << shift;
  return true;
}

}  // namespace census
