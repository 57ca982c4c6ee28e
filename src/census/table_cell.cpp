/*
 * Measures text in terminal columns, not bytes, and cuts only what is too wide.
 */
#include "census/table_cell.h"

#include "text/terminal.h"

namespace census {

std::string clippedCell(const std::string& text, std::size_t width) {
  if (text::displayWidth(text) <= width) return text;
  return text::fitColumns(text, width - 1) + "\xE2\x80\xA6";  // …
}

}  // namespace census
