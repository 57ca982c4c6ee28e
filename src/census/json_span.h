// Finding where a JSON value lies in text, without building a tree of it: a
// cached result's deep part holds every class's facts as the text that goes
// to the output, and parsing it into a tree on each warm scan, to write it
// out again unchanged, cost most of that scan.
#pragma once

#include <cstddef>
#include <string_view>

namespace census {

constexpr std::size_t kNoJsonEnd = static_cast<std::size_t>(-1);

// One past the end of the JSON value that starts at `begin` (no white space
// before it), or kNoJsonEnd when the text ends first. Brackets inside
// strings do not count. The value is only delimited, not checked.
std::size_t jsonValueEnd(std::string_view text, std::size_t begin);

// Where a member of a compact JSON object lies, as `,"key":value` (or
// `"key":value,` when first), and where its value does; empty spans when
// there is no such member.
struct MemberSpan {
  std::string_view member;
  std::string_view value;
};

}  // namespace census
