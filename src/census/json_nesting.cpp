#include "census/json_nesting.h"

#include <cstring>

namespace census {

bool nestsWithin(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char c = *p++;
    if (c == '"') {
      // To the closing quote, passing over escaped characters: a string may
      // be most of a document, so it is searched, not stepped through.
      for (;;) {
        const void* quote = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        if (!quote) return true;  // cut short: nothing deeper follows
        const char* q = static_cast<const char*>(quote);
        std::size_t backslashes = 0;
        while (q - backslashes > p && q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') {
          ++backslashes;
        }
        p = q + 1;
        if (backslashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace census
