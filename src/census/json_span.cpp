#include "census/json_span.h"

#include "census/byte_lanes.h"

namespace census {

namespace {

// The bytes a value's end turns on: outside strings its brackets and the
// quote that starts a string, inside one the quote and the backslash. The
// others are passed over sixteen at a time (byte_lanes.h), the last few by
// a table.
struct Turning {
  bool outside[256] = {};
  bool inside[256] = {};
  constexpr Turning() {
    outside[static_cast<unsigned char>('"')] = true;
    outside[static_cast<unsigned char>('{')] = true;
    outside[static_cast<unsigned char>('}')] = true;
    outside[static_cast<unsigned char>('[')] = true;
    outside[static_cast<unsigned char>(']')] = true;
    inside[static_cast<unsigned char>('"')] = true;
    inside[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr Turning kTurning;

// The first byte at or after `i` that turns the value, or `size`.
template <bool inString>
std::size_t nextTurning(const unsigned char* bytes, std::size_t i, std::size_t size) {
  for (; size - i >= 16; i += 16) {
    const Bytes16 v = loadBytes16(bytes + i);
    const Bytes16 marked =
        inString ? Bytes16((v == '"') | (v == '\\'))
                 : Bytes16((v == '"') | (v == '{') | (v == '}') | (v == '[') | (v == ']'));
    const unsigned first = firstSetLane(marked);
    if (first < 16) return i + first;
  }
  const bool* const table = inString ? kTurning.inside : kTurning.outside;
  while (i < size && !table[bytes[i]]) ++i;
  return i;
}

std::size_t stringEnd(std::string_view text, std::size_t begin) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = begin + 1; i < size; i += 2) {  // past a backslash and what it escapes
    i = nextTurning<true>(bytes, i, size);
    if (i == size) break;
    if (bytes[i] == '"') return i + 1;
  }
  return kNoJsonEnd;
}

std::size_t nestedEnd(std::string_view text, std::size_t begin) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t depth = 0;
  for (std::size_t i = begin; i < size; ++i) {
    i = nextTurning<false>(bytes, i, size);
    if (i == size) break;
    switch (bytes[i]) {
      case '"':
        i = stringEnd(text, i);
        if (i == kNoJsonEnd) return kNoJsonEnd;
        --i;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      default:  // a closing bracket
        if (--depth == 0) return i + 1;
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

MemberSpan findMember(std::string_view text, std::string_view key) {
  if (text.size() < 2 || text.front() != '{') return {};
  std::size_t at = 1;
  while (at < text.size() && text[at] == '"') {
    const std::size_t keyEnd = stringEnd(text, at);
    if (keyEnd == kNoJsonEnd || keyEnd >= text.size() || text[keyEnd] != ':') return {};
    const std::size_t valueEnd = jsonValueEnd(text, keyEnd + 1);
    if (valueEnd == kNoJsonEnd || valueEnd >= text.size()) return {};
    const std::string_view name = text.substr(at + 1, keyEnd - at - 2);
    if (name == key) {
      const std::string_view value = text.substr(keyEnd + 1, valueEnd - keyEnd - 1);
      // The member goes with the comma before it, or after it when first.
      if (text[at - 1] == ',') return {text.substr(at - 1, valueEnd - at + 1), value};
      const std::size_t end = text[valueEnd] == ',' ? valueEnd + 1 : valueEnd;
      return {text.substr(at, end - at), value};
    }
    if (text[valueEnd] != ',') return {};
    at = valueEnd + 1;
  }
  return {};
}

}  // namespace census
