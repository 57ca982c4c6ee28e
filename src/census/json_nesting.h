// How deep JSON text nests, found without parsing it. JSON read from a file
// or a probe is checked before it is parsed or passed on: a tree built from
// thousands of nested brackets is copied, compared and written by recursion,
// and one forged cache line or report would then overflow the stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace census {

// Deeper than this, a document is no cache line, journal line or report of
// ours: a report's classes nest three deep.
constexpr std::size_t kMaxJsonNesting = 64;

// Whether no array or object in the text lies more than `limit` deep (the
// outermost is at depth 1). Brackets inside strings do not count; text that
// is not JSON is measured the same way, its parser refuses it later.
bool nestsWithin(std::string_view text, std::size_t limit = kMaxJsonNesting);

}  // namespace census
