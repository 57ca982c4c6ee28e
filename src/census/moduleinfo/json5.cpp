/*
 * Converts JSON5 to compact JSON in one pass of recursive descent, writing the output as it reads
 * and building no tree of the document. Converter keeps one position in the text: value() chooses
 * by the character there, and object() and array() call back into it for what they hold. Strings
 * and names are decoded to UTF-8 first, then written anew as JSON literals. A step that fails
 * notes the problem and its offset through fail(), and its callers hand the false up until
 * convert() turns the offset into a line and column.
 */
#include "census/moduleinfo/json5.h"

#include <cstdint>
#include <cstdio>
#include <limits>

#include "census/result.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace census {
namespace {

using text::appendUtf8;
using text::decodeUtf8;
using text::hexValue;
using text::utf8SequenceLength;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// JSON5 takes ECMAScript's white space: the Unicode space separators, the
// byte-order mark and the line and paragraph separators as well as ASCII's.
bool isSpace(std::uint32_t code) {
  // The range takes in tab, line feed, vertical tab, form feed and carriage return.
  if (code < 0x80) return code == ' ' || (code >= '\t' && code <= '\r');
  return code == 0xA0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
         code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000 || code == 0xFEFF;
}

bool isLineSeparator(std::uint32_t code) { return code == 0x2028 || code == 0x2029; }

// Member names: ECMAScript's identifier rule for ASCII; past ASCII every
// character but a space, rather than a copy of Unicode's letter tables.
bool isNameCharacter(std::uint32_t code, bool first) {
  if (code >= 0x80) return !isSpace(code);
  const char c = static_cast<char>(code);
  return isAsciiLetter(c) || c == '$' || c == '_' || (!first && isDigit(c));
}

// Shortest JSON string literal for UTF-8 text.
void appendJsonString(std::string& json, const std::string& text) {
  json += '"';
  for (const char c : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass for a control
    // character; as unsigned, UTF-8 bytes are copied as they are.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      json += escape;
    } else {
      json += c;
    }
  }
  json += '"';
}

// Good for one convert(): the position and output are not reset, and the output is moved out at
// the end. It holds a view, so the text must outlive it.
class Converter {
 public:
  explicit Converter(std::string_view text) : text_(text) {}

  bool convert(std::string& json, std::string& error) {
    if (!skipSpace()) return report(error);
    if (atEnd()) {
      fail("the text holds no value");
      return report(error);
    }
    if (!value() || !skipSpace()) return report(error);
    if (!atEnd()) {
      fail("expected the end of the text, found " + found());
      return report(error);
    }
    json = std::move(out_);
    return true;
  }

 private:
  bool atEnd() const { return at_ >= text_.size(); }
  // Past the end this gives NUL, so looking ahead needs no bounds check. A NUL byte in the text
  // looks the same, so code that must tell them apart asks atEnd() as well.
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  // A word cut off by the end of the text gives a shorter view and so compares unequal. `at_` may
  // equal the text's length but must not pass it, or substr throws.
  bool lookingAt(std::string_view word) const { return text_.substr(at_, word.size()) == word; }

  // The character at `at_`: its code point and length in bytes, 0 when the
  // bytes there are not UTF-8.
  std::size_t character(std::uint32_t& code) const {
    const std::string_view rest = text_.substr(at_);
    const std::size_t length = utf8SequenceLength(rest);
    code = length != 0 ? decodeUtf8(rest, length) : 0;
    return length;
  }

  // Whether a name character stands at `where`: "nullx" is no null.
  bool nameGoesOn(std::size_t where) const {
    const std::string_view rest = text_.substr(where);
    const std::size_t length = utf8SequenceLength(rest);
    return !rest.empty() && length != 0 && isNameCharacter(decodeUtf8(rest, length), false);
  }

  bool fail(const std::string& what) { return fail(what, at_); }
  // Returns false so that a caller can fail and return in one statement. `where` lets a message
  // point back to where a construct began instead of where reading stopped.
  bool fail(const std::string& what, std::size_t where) {
    problem_ = what;
    problemAt_ = where;
    return false;
  }

  // "line L, column C: ...", columns counted in characters.
  bool report(std::string& error) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < problemAt_ && i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '\n' || (c == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n'))) {
        ++line;
        column = 1;
      } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        ++column;
      }
    }
    error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + problem_;
    return false;
  }

  // What stands at `at_`, for a message.
  std::string found() const {
    if (atEnd()) return "the end of the text";
    const char c = peek();
    // Only visible ASCII is quoted as it stands; a space or tab is named by its code point, such
    // as U+0009.
    if (c > 0x20 && c < 0x7F) return std::string("'") + c + "'";
    std::uint32_t code;
    if (character(code) == 0) {
      char text[24];
      std::snprintf(text, sizeof text, "the byte 0x%02X", static_cast<unsigned char>(c));
      return text;
    }
    char text[24];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return text;
  }

  // White space and comments; false on a comment left open.
  bool skipSpace() {
    while (!atEnd()) {
      std::uint32_t code;
      const std::size_t length = character(code);
      if (length != 0 && isSpace(code)) {
        at_ += length;
      } else if (lookingAt("//")) {
        // character() must run before isLineSeparator(), as it sets the `code` that is tested.
        // Stepping by bytes lets a comment hold ill-formed UTF-8. The line break is left for the
        // outer loop, which takes it as white space.
        while (!atEnd() && peek() != '\n' && peek() != '\r' &&
               !(character(code) != 0 && isLineSeparator(code))) {
          ++at_;
        }
      } else if (lookingAt("/*")) {
        const std::size_t end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) return fail("a comment is not closed");
        at_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool value() {
    const char c = peek();
    if (c == '{') return object();
    if (c == '[') return array();
    if (c == '"' || c == '\'') {
      std::string text;
      if (!string(text)) return false;
      appendJsonString(out_, text);
      return true;
    }
    if (isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'I' || c == 'N') return number();
    for (const std::string_view word : {"true", "false", "null"}) {
      if (lookingAt(word) && !nameGoesOn(at_ + word.size())) {
        at_ += word.size();
        out_ += word;
        return true;
      }
    }
    return fail("expected a value, found " + found());
  }

  bool enter() {
    // value() recurses through object() and array(), so this limit bounds the stack used. Only a
    // container that closes lowers the depth again; after a failure the conversion is over anyway.
    if (++depth_ > kMaxJson5Depth) {
      return fail("values nest more than " + std::to_string(kMaxJson5Depth) + " deep");
    }
    return true;
  }

  bool object() {
    if (!enter()) return false;
    ++at_;
    out_ += '{';
    if (!skipSpace()) return false;
    // At the end of the text peek() gives NUL, so the loop is entered and memberName() reports the
    // missing name; an unclosed object cannot loop forever.
    while (peek() != '}') {
      std::string name;
      if (!memberName(name) || !skipSpace()) return false;
      appendJsonString(out_, name);
      if (peek() != ':') return fail("expected ':' after a member name, found " + found());
      ++at_;
      out_ += ':';
      if (!skipSpace() || !value() || !skipSpace()) return false;
      if (peek() == ',') {
        ++at_;
        if (!skipSpace()) return false;
        // A comma is written only once another member is seen to follow, which drops JSON5's
        // trailing comma: {a:1,} becomes {"a":1}. In {a:1,,b:2} the second comma is refused as a
        // member name.
        if (peek() != '}') out_ += ',';
      } else if (peek() != '}') {
        return fail("expected ',' or '}' in an object, found " + found());
      }
    }
    ++at_;
    out_ += '}';
    --depth_;
    return true;
  }

  bool array() {
    if (!enter()) return false;
    ++at_;
    out_ += '[';
    if (!skipSpace()) return false;
    while (peek() != ']') {
      // An element must come before each comma, so [1,,2] and [,] are refused, while [1,] becomes
      // [1].
      if (!value() || !skipSpace()) return false;
      if (peek() == ',') {
        ++at_;
        if (!skipSpace()) return false;
        if (peek() != ']') out_ += ',';
      } else if (peek() != ']') {
        return fail("expected ',' or ']' in an array, found " + found());
      }
    }
    ++at_;
    out_ += ']';
    --depth_;
    return true;
  }

  bool memberName(std::string& name) {
    if (peek() == '"' || peek() == '\'') return string(name);
    const std::size_t start = at_;
    for (;;) {
      const bool first = at_ == start;
      std::uint32_t code = 0;
      if (peek() == '\\') {
        const std::size_t escape = at_;
        if (peek(1) != 'u') return fail("expected \\u in a member name, found " + found());
        at_ += 2;
        if (!hexDigits(4, code)) return false;
        // isNameCharacter() takes nearly everything past ASCII, surrogates included, so they are
        // refused here. Unlike in strings, two escapes are not joined into a pair.
        if (!isNameCharacter(code, first) || (code >= 0xD800 && code <= 0xDFFF)) {
          return fail("the escape stands for no character of a member name", escape);
        }
        appendUtf8(name, code);
        continue;
      }
      const std::size_t length = atEnd() ? 0 : character(code);
      if (length == 0 || !isNameCharacter(code, first)) {
        if (first) return fail("expected a member name, found " + found());
        // The name ends before the first character that cannot belong to it, and that character is
        // left for object(), which expects a colon after any space.
        return true;
      }
      name.append(text_.substr(at_, length));
      at_ += length;
    }
  }

  // `count` hex digits at `at_`, taken.
  bool hexDigits(int count, std::uint32_t& code) {
    code = 0;
    for (int i = 0; i < count; ++i) {
      const int digit = hexValue(peek());
      if (digit < 0 || atEnd()) return fail("expected a hex digit, found " + found());
      code = code * 16 + static_cast<std::uint32_t>(digit);
      ++at_;
    }
    return true;
  }

  bool string(std::string& text) {
    const char quote = peek();
    const std::size_t start = at_;
    ++at_;
    for (;;) {
      // Tested before peek(), whose NUL at the end could pass for a character of the string. The
      // message points to the opening quote.
      if (atEnd()) return fail("a string is not closed", start);
      const char c = peek();
      // Only the kind of quote that opened the string closes it: 'a"b' holds a double quote, which
      // appendJsonString() then escapes.
      if (c == quote) {
        ++at_;
        return true;
      }
      if (c == '\n' || c == '\r') {
        return fail("a line break in a string must be escaped with a backslash");
      }
      if (c == '\\') {
        if (!escape(text)) return false;
        continue;
      }
      std::uint32_t code;
      const std::size_t length = character(code);
      if (length == 0) return fail("a string holds " + found() + ", which is not UTF-8");
      text.append(text_.substr(at_, length));
      at_ += length;
    }
  }

  bool escape(std::string& text) {
    const std::size_t start = at_;
    ++at_;
    if (atEnd()) return fail("a string is not closed", start);
    const char c = peek();
    ++at_;
    switch (c) {
      case 'b':
        text += '\b';
        return true;
      case 'f':
        text += '\f';
        return true;
      case 'n':
        text += '\n';
        return true;
      case 'r':
        text += '\r';
        return true;
      case 't':
        text += '\t';
        return true;
      case 'v':
        text += '\v';
        return true;
      case '\n':
        return true;  // a line continued
      case '\r':
        // CR LF is one line break; without this the LF would be left in the string and refused as
        // unescaped.
        if (peek() == '\n') ++at_;
        return true;
      case '0':
        if (isDigit(peek())) return fail("octal escapes are not JSON5", start);
        text += '\0';
        return true;
      case 'x': {
        std::uint32_t code;
        if (!hexDigits(2, code)) return false;
        // The two digits are a code point, not a raw byte: \xE9 appends the two bytes C3 A9.
        appendUtf8(text, code);
        return true;
      }
      case 'u':
        return unicodeEscape(text);
      default:
        break;
    }
    if (isDigit(c)) return fail("\\" + std::string(1, c) + " is no escape in JSON5", start);
    // Any other character stands for itself, a line separator continues the
    // line.
    --at_;
    // `c` was only the first byte of what may be a longer character, so the position went back one
    // to read it whole.
    std::uint32_t code;
    const std::size_t length = character(code);
    if (length == 0) return fail("a string holds " + found() + ", which is not UTF-8");
    if (!isLineSeparator(code)) text.append(text_.substr(at_, length));
    at_ += length;
    return true;
  }

  // After "\u": a surrogate pair makes one character; a lone surrogate,
  // which UTF-8 cannot hold, becomes U+FFFD.
  bool unicodeEscape(std::string& text) {
    std::uint32_t code;
    if (!hexDigits(4, code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      const std::size_t pair = at_;
      at_ += 2;
      std::uint32_t low;
      if (!hexDigits(4, low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(text, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      at_ = pair;  // not a pair: the second escape stands on its own
    }
    appendUtf8(text, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
    return true;
  }

  bool number() {
    const std::size_t start = at_;
    std::string sign;
    if (peek() == '+' || peek() == '-') {
      // A plus sign is dropped, as JSON allows none before a number.
      if (peek() == '-') sign = "-";
      ++at_;
    }
    // The sign is dropped with the word, so -Infinity is null too. What follows the word is not
    // looked at here; in NaNx the caller refuses the x.
    for (const std::string_view word : {"Infinity", "NaN"}) {
      if (lookingAt(word)) {
        at_ += word.size();
        out_ += "null";  // JSON has no such number
        return true;
      }
    }
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
      at_ += 2;
      return hexNumber(sign);
    }
    const std::string whole = digits();
    // A lone 0 passes, so 0.5 is read while 01 is refused.
    if (whole.size() > 1 && whole[0] == '0') {
      return fail("a number does not start with 0 and another digit", start);
    }
    std::string fraction;
    if (peek() == '.') {
      ++at_;
      fraction = digits();
    }
    // One side of the point may be empty, not both: .5 and 5. are numbers, a lone point is not.
    if (whole.empty() && fraction.empty()) return fail("expected a number, found " + found());
    std::string exponent;
    if (peek() == 'e' || peek() == 'E') {
      exponent = "e";
      ++at_;
      if (peek() == '+' || peek() == '-') exponent += text_[at_++];
      const std::string power = digits();
      if (power.empty()) return fail("expected the exponent's digits, found " + found());
      exponent += power;
    }
    // Put together from the digits as text, so none are lost to rounding: +.5e3 becomes 0.5e3, and
    // 5. becomes 5.
    const std::string number =
        sign + (whole.empty() ? "0" : whole) + (fraction.empty() ? "" : "." + fraction) + exponent;
    // Past a double's range it is as infinite as Infinity, and JSON readers
    // refuse it.
    const bool mayOverflow = !exponent.empty() || whole.size() > 300;
    out_ += mayOverflow && Json::parse(number, nullptr, false).is_discarded() ? "null" : number;
    return true;
  }

  std::string digits() {
    const std::size_t start = at_;
    while (!atEnd() && isDigit(peek())) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  // After "0x". Exact up to 64 bits, then as near as a double gets; past a
  // double's range it is as infinite as Infinity, so null.
  bool hexNumber(const std::string& sign) {
    std::uint64_t exact = 0;
    double approximate = 0;
    bool fits = true;
    const std::size_t start = at_;
    for (int digit; !atEnd() && (digit = hexValue(peek())) >= 0; ++at_) {
      // Tested before multiplying: once any of the top four bits is set, another digit pushes it
      // out. `exact` then wraps, but it is no longer used, and `approximate` has followed from the
      // first digit.
      if (exact > (std::numeric_limits<std::uint64_t>::max() >> 4)) fits = false;
      exact = exact * 16 + static_cast<std::uint64_t>(digit);
      approximate = approximate * 16 + digit;
    }
    if (at_ == start) return fail("expected a hex digit, found " + found());
    if (fits) {
      out_ += sign + std::to_string(exact);
    } else if (approximate > std::numeric_limits<double>::max()) {
      out_ += "null";
    } else {
      char text[32];
      // Seventeen significant digits are enough to read the same double back: 0x10000000000000000
      // becomes 1.8446744073709552e+19.
      std::snprintf(text, sizeof text, "%.17g", approximate);
      out_ += sign + text;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 0;
  std::string out_;
  std::string problem_;
  std::size_t problemAt_ = 0;
};

}  // namespace

// On failure `json` keeps what it held and only `error` is set; on success `error` is left alone.
bool json5ToJson(std::string_view text, std::string& json, std::string& error) {
  return Converter(text).convert(json, error);
}

}  // namespace census
