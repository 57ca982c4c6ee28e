#include "census/table_cell.h"

namespace census {

std::string clippedCell(const std::string& text, std::size_t width) {
  std::size_t points = 0, keep = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a code point
    if (points + 1 == width) keep = i;
    if (++points > width) return text.substr(0, keep) + "\xE2\x80\xA6";  // …
  }
  return text;
}

}  // namespace census
