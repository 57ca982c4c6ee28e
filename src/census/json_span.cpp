#include "census/json_span.h"

#include <cstring>

namespace census {

namespace {

// The quotes are found by memchr, many bytes at a time; a quote is the
// string's end when an even number of backslashes stands before it (each
// pair is one escaped backslash).
std::size_t stringEnd(std::string_view text, std::size_t begin) {
  const char* const data = text.data();
  for (std::size_t i = begin + 1; i < text.size();) {
    const void* quote = std::memchr(data + i, '"', text.size() - i);
    if (quote == nullptr) return kNoJsonEnd;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
    std::size_t backslashes = 0;
    while (data[at - 1 - backslashes] == '\\') ++backslashes;  // stops at the opening quote
    if (backslashes % 2 == 0) return at + 1;
    i = at + 1;
  }
  return kNoJsonEnd;
}

std::size_t nestedEnd(std::string_view text, std::size_t begin) {
  std::size_t depth = 0;
  for (std::size_t i = begin; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        i = stringEnd(text, i);
        if (i == kNoJsonEnd) return kNoJsonEnd;
        // stringEnd gives the offset past the closing quote; the loop's own ++i would otherwise
        // skip the character there.
        --i;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0) return i + 1;
        break;
      default:
        break;
    }
  }
  return kNoJsonEnd;
}

}  // namespace

std::size_t jsonValueEnd(std::string_view text, std::size_t begin) {
  if (begin >= text.size()) return kNoJsonEnd;
  const char first = text[begin];
  if (first == '"') return stringEnd(text, begin);
  if (first == '{' || first == '[') return nestedEnd(text, begin);
  // A number or a literal runs to the next delimiter.
  const std::size_t end = text.find_first_of(",}] \t\r\n", begin);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace census
