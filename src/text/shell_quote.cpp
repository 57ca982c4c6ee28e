/*
 * Quotes a path for pasting into a shell. The POSIX side first scans the bytes: printable UTF-8
 * goes into plain single quotes, while one control character or ill-formed byte moves the whole
 * text into the $'...' form. The Windows side wraps what terminalText returns, so replaced
 * characters do not come back.
 */
#include "text/shell_quote.h"

#include "text/hex.h"
#include "text/terminal.h"
#include "text/utf8.h"

namespace text {
namespace {

// Whether a terminal shows the text as it is: well-formed UTF-8 with no
// control character.
bool showsAsItIs(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8SequenceLength(bytes.substr(at));
    if (length == 0) return false;
    const char32_t point = decodeUtf8(bytes.substr(at), length);
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return false;
    at += length;
  }
  return true;
}

}  // namespace

std::string posixShellQuoted(std::string_view bytes) {
  if (showsAsItIs(bytes)) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and reopens it.
    for (char c : bytes) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  std::string quoted = "$'";
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8SequenceLength(bytes.substr(at));
    const char32_t point = length == 0 ? 0 : decodeUtf8(bytes.substr(at), length);
    // A control character is escaped by its bytes, not its code point: U+0085 becomes \xc2\x85.
    if (length == 0 || point < 0x20 || (point >= 0x7F && point <= 0x9F)) {
      // Each byte alone; the escape ends at two digits, whatever follows.
      const std::size_t count = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < count; ++i) {
        char digits[2];
        putHexByte(digits, static_cast<unsigned char>(bytes[at + i]), kHexLower);
        quoted += "\\x" + std::string(digits, 2);
      }
      at += count;
      continue;
    }
    // Here a backslash starts an escape, so it needs one too, unlike in the plain form.
    if (bytes[at] == '\'' || bytes[at] == '\\') quoted += '\\';
    quoted.append(bytes.data() + at, length);
    at += length;
  }
  return quoted + "'";
}

std::string windowsShellQuoted(std::string_view utf8) { return "\"" + terminalText(utf8) + "\""; }

}  // namespace text
