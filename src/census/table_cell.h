// A table cell cut to a width a terminal can show: a forged report's 20 MB
// vendor or class name would otherwise make every row of the table as wide.
#pragma once

#include <cstddef>
#include <string>

namespace census {

// Past this many code points, a cell from a module's report is cut.
constexpr std::size_t kMaxCellWidth = 60;

// `text` whole when it has at most `width` code points; else its first
// `width - 1`, never splitting one, and an ellipsis.
std::string clippedCell(const std::string& text, std::size_t width = kMaxCellWidth);

}  // namespace census
