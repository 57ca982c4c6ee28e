#include "census/document_scan.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "census/result.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace census {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether any of the eight bytes is zero, or below 0x20.
constexpr std::uint64_t anyZero(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }
constexpr std::uint64_t anyBelow0x20(std::uint64_t word) {
  return (word - kOnes * 0x20) & ~word & kHighs;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Scanner {
 public:
  explicit Scanner(std::string_view text, std::vector<std::size_t>* classEnds = nullptr)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        classEnds_(classEnds) {}

  DocumentFacts run() {
    skipSpace(false);
    facts_.object = p_ != end_ && *p_ == '{';
    facts_.valid = value() && (skipSpace(false), p_ == end_);
    return facts_;
  }

 private:
  // An iterative walk: containers are kept on a stack (true: an object), so
  // no nesting depth can exhaust the call stack.
  bool value() {
    for (;;) {
      noteValueStart();
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '{' || c == '[') {
        ++p_;
        stack_.push_back(c == '{');
        if (stack_.size() > facts_.depth) facts_.depth = stack_.size();
        if (!skipSpace(true)) return false;
        if (*p_ == (c == '{' ? '}' : ']')) {
          closeContainer();
        } else {
          if (c == '{' && !memberName()) return false;
          continue;  // the first member's or element's value
        }
      } else if (c == '"') {
        if (!string(nullptr)) return false;
      } else if (!scalar()) {
        return false;
      }
      // After a value: the next member or element, or the ends of containers.
      for (;;) {
        if (stack_.empty()) return true;
        if (!skipSpace(true)) return false;
        const bool inObject = stack_.back();
        if (*p_ == ',') {
          ++p_;
          if (!skipSpace(true)) return false;
          if (inObject && !memberName()) return false;
          break;
        }
        if (*p_ != (inObject ? '}' : ']')) return false;
        closeContainer();
      }
    }
  }

  bool inClassList() const {
    return stack_.size() >= 2 && member_ == &facts_.classes && stack_[0] && !stack_[1];
  }

  // At the closing bracket; where asked, notes where a class object ends.
  void closeContainer() {
    if (classEnds_ && stack_.size() == 3 && stack_[2] && inClassList()) {
      classEnds_->back() = static_cast<std::size_t>(p_ - begin_);
    }
    ++p_;
    stack_.pop_back();
  }

  // Records the top-level members of interest as their values begin.
  void noteValueStart() {
    if (stack_.size() == 2 && inClassList()) {
      ++facts_.classCount;
      if (classEnds_) classEnds_->push_back(kNoClassEnd);
    }
    if (stack_.size() != 1 || !stack_[0] || !member_) return;
    JsonKind kind = JsonKind::other;
    if (p_ != end_ && *p_ == '"') kind = JsonKind::string;
    if (p_ != end_ && *p_ == '[') kind = JsonKind::array;
    *member_ = kind;
    if (member_ == &facts_.classes) {
      facts_.classCount = 0;  // a repeated member: the last counts
      if (classEnds_) classEnds_->clear();
    }
    if (kind == JsonKind::string && member_ != &facts_.classes) {
      capture_ = member_ == &facts_.vendor ? &facts_.vendorText : &facts_.errorText;
    }
  }

  // A member's name and its colon; at the top level, which member it is.
  bool memberName() {
    if (p_ == end_ || *p_ != '"') return false;
    const bool top = stack_.size() == 1;
    std::string name;
    if (!string(top ? &name : nullptr)) return false;
    if (top) {
      member_ = nullptr;
      if (name == "vendor") member_ = &facts_.vendor;
      if (name == "classes") member_ = &facts_.classes;
      if (name == "error") member_ = &facts_.error;
    }
    if (!skipSpace(true) || *p_ != ':') return false;
    ++p_;
    return skipSpace(true);
  }

  // False at the end of the text: a token must follow.
  bool skipSpace(bool inner) {
    const char* start = p_;
    while (p_ != end_ && isSpace(*p_)) ++p_;
    if (inner && p_ != start) facts_.compact = false;
    return p_ != end_;
  }

  // A string, from its opening quote; decoded into `into` when given, or into
  // the member text being captured.
  bool string(std::string* into) {
    if (!into && capture_) {
      into = capture_;
      into->clear();
    }
    capture_ = nullptr;
    ++p_;
    for (;;) {
      // Eight plain bytes at a time: no quote, backslash, control or non-ASCII byte.
      while (!into && end_ - p_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p_, 8);
        if ((anyZero(word ^ (kOnes * '"')) | anyZero(word ^ (kOnes * '\\')) | anyBelow0x20(word) |
             (word & kHighs)) != 0) {
          break;
        }
        p_ += 8;
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(into)) return false;
      } else if (c < 0x80) {
        if (into) into->push_back(static_cast<char>(c));
        ++p_;
      } else {
        const std::size_t length = text::utf8SequenceLength(std::string_view(p_, end_ - p_));
        if (length == 0) {
          facts_.wellFormedUtf8 = false;
          return false;
        }
        if (into) into->append(p_, length);
        p_ += length;
      }
    }
  }

  bool escape(std::string* into) {
    if (end_ - p_ < 2) return false;
    const char kind = p_[1];
    p_ += 2;
    static const char kSimple[] = "\"\"\\\\//b\bf\fn\nr\rt\t";
    for (const char* pair = kSimple; *pair; pair += 2) {
      if (kind == pair[0]) {
        if (into) into->push_back(pair[1]);
        return true;
      }
    }
    if (kind != 'u') return false;
    long point = hex4();
    if (point < 0 || (point >= 0xDC00 && point <= 0xDFFF)) return false;
    if (point >= 0xD800 && point <= 0xDBFF) {  // must pair with a low surrogate
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      const long low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
    }
    if (into) text::appendUtf8(*into, static_cast<char32_t>(point));
    return true;
  }

  long hex4() {
    if (end_ - p_ < 4) return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = text::hexValue(p_[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    p_ += 4;
    return value;
  }

  bool scalar() {
    for (const char* literal : {"true", "false", "null"}) {
      const std::size_t length = std::strlen(literal);
      if (static_cast<std::size_t>(end_ - p_) >= length && std::memcmp(p_, literal, length) == 0) {
        p_ += length;
        return true;
      }
    }
    return number();
  }

  // JSON's number grammar; a number that overflows a double is refused, as
  // nlohmann-json refuses it.
  bool number() {
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !isDigit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    bool plainInteger = true;
    if (p_ != end_ && *p_ == '.') {
      plainInteger = false;
      if (++p_ == end_ || !isDigit(*p_)) return false;
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      plainInteger = false;
      if (++p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !isDigit(*p_)) return false;
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (plainInteger && p_ - start <= 18) return true;
    const std::string text(start, p_);
    return std::isfinite(std::strtod(text.c_str(), nullptr));
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<std::size_t>* classEnds_;
  std::vector<bool> stack_;
  JsonKind* member_ = nullptr;      // the top-level member whose value comes next
  std::string* capture_ = nullptr;  // where the next string goes, decoded
  DocumentFacts facts_;
};

}  // namespace

DocumentFacts examineDocument(std::string_view text) { return Scanner(text).run(); }

std::vector<std::size_t> classObjectEnds(std::string_view text) {
  std::vector<std::size_t> ends;
  if (!Scanner(text, &ends).run().valid) ends.clear();
  return ends;
}

std::string compactDocument(std::string text, const DocumentFacts& facts) {
  if (facts.compact) {
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first])) ++first;
    text.erase(0, first);
    return text;
  }
  std::string compact;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      compact.push_back(c);
      if (c == '\\') {
        compact.push_back(text[++i]);
      } else if (c == '"') {
        inString = false;
      }
    } else if (!isSpace(c)) {
      compact.push_back(c);
      inString = c == '"';
    }
  }
  return compact;
}

}  // namespace census
