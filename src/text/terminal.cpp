/*
 * Cleans text for a terminal and measures it in columns. The loops walk the bytes one UTF-8
 * sequence at a time, and a sequence length of 0 means ill-formed input, which is passed one byte
 * at a time so that the walk always advances. Widths come from two sorted tables searched by
 * halving. Measuring does not clean: a control character counts as one column there, so text
 * should go through terminalText first.
 */
#include "text/terminal.h"

#include "text/utf8.h"

namespace text {
namespace {

// Both ends belong to the range.
struct Range {
  char32_t first, last;
};

// Marks drawn over the character before them, and characters with no width.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and the emoji shown wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F200, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// The search keeps to the half-open span from low to high. For U+0301 in the 20 zero-width ranges,
// middle goes 10, 5, 2, 1, 0 and matches the first. A new range must go in at its sorted place, or
// lookups can miss it.
template <std::size_t N>
bool inRanges(const Range (&ranges)[N], char32_t point) {
  std::size_t low = 0, high = N;  // the ranges are sorted and apart
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (point < ranges[middle].first) {
      high = middle;
    } else if (point > ranges[middle].last) {
      low = middle + 1;
    } else {
      return true;
    }
  }
  return false;
}

bool isControl(char32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

}  // namespace

std::string terminalText(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text.substr(at));
    if (length == 0) {
      // The replacement takes three bytes for one, so the result can outgrow the reserved size;
      // the string then grows by itself.
      appendUtf8(clean, 0xFFFD);
      ++at;
      continue;
    }
    const char32_t point = decodeUtf8(text.substr(at), length);
    // Tested before isControl, which also covers these five and would turn them into '?'.
    if (point == '\t' || point == '\n' || point == '\r' || point == '\v' || point == '\f') {
      clean += ' ';
    } else if (isControl(point)) {
      clean += '?';
    } else {
      clean.append(text, at, length);
    }
    at += length;
  }
  return clean;
}

int columnsOf(char32_t point) {
  // Zero width is asked first because the tables overlap: U+3099 also lies in the wide range
  // 0x3041 to 0x3247, and must give 0.
  if (inRanges(kZeroWidth, point)) return 0;
  return inRanges(kWide, point) ? 2 : 1;
}

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text.substr(at));
    if (length == 0) {
      ++width;  // shown as one replacement character
      ++at;
      continue;
    }
    width += static_cast<std::size_t>(columnsOf(decodeUtf8(text.substr(at), length)));
    at += length;
  }
  return width;
}

std::string fitColumns(std::string_view text, std::size_t columns) {
  std::size_t width = 0, at = 0;
  while (at < text.size()) {
    const std::size_t length = utf8SequenceLength(text.substr(at));
    const std::size_t cost =
        length == 0 ? 1 : static_cast<std::size_t>(columnsOf(decodeUtf8(text.substr(at), length)));
    // A wide character is never halved: two of them in 3 columns give one, 2 columns wide. Marks
    // cost 0, so those following the last character that fits are still kept.
    if (width + cost > columns) break;
    width += cost;
    at += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, at));
}

}  // namespace text
