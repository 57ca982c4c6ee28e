// One pass over a probe's output, fast enough for reports of hundreds of
// megabytes: whether it is one JSON value, and what the census needs of it
// (the members "vendor", "classes" and "error" of an object), without
// building it. Accepts what nlohmann-json's parser accepts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace census {

enum class JsonKind { none, string, array, other };

struct DocumentFacts {
  bool valid = false;          // exactly one JSON value, whitespace around it allowed
  bool wellFormedUtf8 = true;  // false when a string held ill-formed UTF-8
  bool compact = true;         // no whitespace between its tokens
  bool object = false;         // the value is an object
  std::size_t depth = 0;       // of its deepest array or object, the outermost being 1
  // The object's members of these names (the last, where a name repeats):
  JsonKind vendor = JsonKind::none;
  JsonKind classes = JsonKind::none;
  JsonKind error = JsonKind::none;
  std::string vendorText;      // decoded, when a string
  std::string errorText;       // decoded, when a string
  std::size_t classCount = 0;  // elements, when an array
};

DocumentFacts examineDocument(std::string_view text);

// For each element of the report's "classes" list, the offset of the
// closing brace of that class's object, or kNoClassEnd where the element is
// no object. Empty for a text that is not one JSON value.
constexpr std::size_t kNoClassEnd = static_cast<std::size_t>(-1);
std::vector<std::size_t> classObjectEnds(std::string_view text);

// The JSON text with the whitespace around it, and between its tokens, taken
// out: a valid document as one line. Works in place when only the ends
// have any.
std::string compactDocument(std::string text, const DocumentFacts& facts);

}  // namespace census
