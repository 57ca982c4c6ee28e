// JSON5 text turned into plain JSON text, so that nlohmann-json can read it:
// comments, trailing commas, unquoted member names, single-quoted strings,
// hex numbers, numbers with a leading or trailing point or a plus sign,
// Infinity and NaN, escaped line breaks in strings and a byte-order mark.
#pragma once

#include <string>
#include <string_view>

namespace census {

// True with `json` set to the same value as plain JSON text. False on text
// that is not JSON5, with `error` saying where ("line 3, column 7: ...";
// columns count characters) and what was wrong.
//
// JSON has no Infinity or NaN: they become null, and so do numbers past a
// double's range. Strings must be UTF-8; a lone surrogate escape (\uD800)
// becomes U+FFFD, as JSON text cannot hold it. Member names follow
// ECMAScript's rule for ASCII characters and accept every character beyond
// ASCII that is not a space. Values nest at most kMaxJson5Depth deep.
bool json5ToJson(std::string_view text, std::string& json, std::string& error);

constexpr int kMaxJson5Depth = 256;

}  // namespace census
