// A table cell cut to a width a terminal can show: a forged report's 20 MB
// vendor or class name would otherwise make every row of the table as wide.
#pragma once

#include <cstddef>
#include <string>

namespace census {

// Past this many columns, a cell from a module's report is cut.
constexpr std::size_t kMaxCellWidth = 60;

// `text` (made safe for a terminal) whole when it takes at most `width`
// columns; else as much of its start as fits in `width - 1`, never splitting
// a character, and an ellipsis.
std::string clippedCell(const std::string& text, std::size_t width = kMaxCellWidth);

}  // namespace census
