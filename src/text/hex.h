// Hex digits both ways: class IDs, JSON escapes, JSON5 numbers and the exact
// bytes of a path name are written and read with these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

// The digit's value, or -1 for a character that is none.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits for the byte, at `out`, from `digits` (kHexUpper or kHexLower);
// gives the place after them. For text built in a buffer sized beforehand.
inline char* putHexByte(char* out, unsigned char byte, const char* digits) {
  *out++ = digits[byte >> 4];
  *out++ = digits[byte & 0x0F];
  return out;
}

// Two digits a byte, most significant first.
inline std::string hexEncode(std::string_view bytes, const char* digits) {
  std::string hex(bytes.size() * 2, '\0');
  char* out = hex.data();
  for (char byte : bytes) out = putHexByte(out, static_cast<unsigned char>(byte), digits);
  return hex;
}

// The bytes the digits stand for, in either case; false for an odd count or
// a character that is no digit.
inline bool hexDecode(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexValue(hex[i]), low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high << 4 | low);
  }
  return true;
}

}  // namespace text
