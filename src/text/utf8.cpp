/*
 * Checking and decoding are kept apart: utf8SequenceLength tests a sequence by the ranges of its
 * bytes, while decodeUtf8 relies on the length it is given and only strips the marker bits.
 * repairUtf8 walks a text by those checked lengths and copies the good sequences unchanged. The
 * UTF-16 conversions pass through single code points, with appendUtf8 writing them one way and
 * decodeUtf8 reading them the other. utf8ToUtf16 does not check its input, so text that may be
 * ill-formed has to go through repairUtf8 first.
 */
#include "text/utf8.h"

namespace text {

std::size_t utf8SequenceLength(std::string_view text) {
  // Past the end this gives 0, which lies below every range a later byte may have, so a sequence
  // cut short fails the range checks without a size test.
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  if (text.empty()) return 0;
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 9F BF would spell U+07FF, which fits in two bytes, so the second byte starts at A0.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

char32_t decodeUtf8(std::string_view text, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(text[i] & 0xFF); };
  if (length == 1) return byte(0);
  // The mask keeps the lead's own bits: for length 3 it is 0x0F, so E2 82 AC goes 0x2, 0x82,
  // 0x20AC.
  char32_t point = byte(0) & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (byte(i) & 0x3F);
  return point;
}

void appendUtf8(std::string& into, char32_t point) {
  if (point < 0x80) {
    into += static_cast<char>(point);
  } else if (point < 0x800) {
    into += static_cast<char>(0xC0 | (point >> 6));
    into += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    into += static_cast<char>(0xE0 | (point >> 12));
    into += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    into += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    into += static_cast<char>(0xF0 | (point >> 18));
    into += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    into += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    into += static_cast<char>(0x80 | (point & 0x3F));
  }
}

std::string repairUtf8(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text.substr(at));
    if (length == 0) {
      repaired += "\xEF\xBF\xBD";
      // Skipping one byte only lets a good character right after a bad byte survive: E2 41 becomes
      // U+FFFD and A.
      ++at;
    } else {
      repaired.append(text, at, length);
      at += length;
    }
  }
  return repaired;
}

bool utf16ToUtf8(std::u16string_view units, std::string& into) {
  bool exact = true;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      appendUtf8(into, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(into, 0xFFFD);
      exact = false;
    } else {
      appendUtf8(into, unit);
    }
  }
  return exact;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string units;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > text.size()) break;  // cut short: not well formed after all
    const char32_t point = decodeUtf8(text.substr(i), length);
    if (point >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(point);
    }
    i += length;
  }
  return units;
}

}  // namespace text
