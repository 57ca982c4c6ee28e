// Hex digits, as JSON escapes, JSON5 numbers and class IDs write them.
#pragma once

namespace census {

// The digit's value, or -1 for a character that is none.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace census
