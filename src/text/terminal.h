// Text as a terminal shows it: names and messages made safe to print, and
// how many columns they take. A file name is outside input: an escape
// sequence in it would recolour or clear the terminal, a line end would
// split a message, so every line written for people goes through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The text with nothing a terminal acts on: tabs and line ends become
// spaces, every other control character (C0, DEL and C1, U+0080 to
// U+009F) becomes '?', and ill-formed UTF-8 becomes U+FFFD.
std::string terminalText(std::string_view text);

// The columns a terminal gives a code point: 0 for combining marks and
// zero-width characters, 2 for East Asian wide and full-width ones and
// most emoji, else 1.
int columnsOf(char32_t point);

// The columns of well-formed UTF-8 text that holds no control character.
std::size_t displayWidth(std::string_view text);

// The longest start of the text, cut between code points, that fits in
// `columns` columns.
std::string fitColumns(std::string_view text, std::size_t columns);

}  // namespace text
