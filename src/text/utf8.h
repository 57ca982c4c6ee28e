// UTF-8 read, written, repaired and turned to and from UTF-16. A module's
// texts are raw bytes and Windows names UTF-16 with lone surrogates, so
// whatever is ill-formed becomes U+FFFD rather than an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The length of the well-formed UTF-8 sequence that starts the text, or 0
// (also for an empty text). Overlong forms, surrogates and code points past
// U+10FFFF are ill-formed.
std::size_t utf8SequenceLength(std::string_view text);

// The code point of a sequence that utf8SequenceLength found `length` long.
char32_t decodeUtf8(std::string_view text, std::size_t length);

// The code point as UTF-8; the caller gives a scalar value (no surrogate).
void appendUtf8(std::string& into, char32_t point);

// The text with every ill-formed sequence replaced by U+FFFD, a byte at a time.
std::string repairUtf8(std::string_view text);

// UTF-16 to UTF-8, appended to `into`; false when a surrogate stands alone
// (it becomes U+FFFD).
bool utf16ToUtf8(std::u16string_view units, std::string& into);

// Well-formed UTF-8 to UTF-16.
std::u16string utf8ToUtf16(std::string_view text);

}  // namespace text
