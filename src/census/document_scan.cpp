#include "census/document_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "census/byte_lanes.h"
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

// The bytes a string holds as they are: no quote, backslash, control or
// non-ASCII byte.
struct PlainBytes {
  bool in[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x80; ++c) in[c] = c != '"' && c != '\\';
  }
};
constexpr PlainBytes kPlain;

// The most text any single step looks at before it decides: an escape of a
// surrogate pair ("\ud83d\ude00") is twelve bytes. A piece that ends closer
// than that to such a step leaves its tail to be read with the next piece.
constexpr std::size_t kLookahead = 12;
// How much of the next piece is read together with such a tail: enough that
// the step ends inside it.
constexpr std::size_t kStitch = 16;

constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
// A member's name is kept only one byte past the longest name looked for
// ("category"): one cut there is longer than any, so it matches none.
constexpr std::size_t kNameNoted = 9;
constexpr std::string_view kAudioCategory = "Audio Module Class";

}  // namespace

// A state machine over the text: containers are kept on a stack (true: an
// object), so no nesting depth can exhaust the call stack, and the state
// between two pieces is small (a token cut in two is the only text kept).
class DocumentScanner::Machine {
 public:
  explicit Machine(std::vector<std::size_t>* classEnds = nullptr) : classEnds_(classEnds) {}

  void feed(std::string_view piece) {
    if (state_ == State::failed) return;
    if (!carry_.empty()) {
      // The tail of the last piece with the start of this one, read until
      // the step it waited on is done.
      const std::size_t tail = carry_.size();
      const std::size_t taken = std::min(piece.size(), kStitch);
      carry_.append(piece.data(), taken);
      const std::size_t used = scan(carry_, false);
      if (used < tail || state_ == State::failed) {  // a short piece is all in the tail now
        carry_.erase(0, used);
        return;
      }
      carry_.clear();
      piece.remove_prefix(used - tail);
    }
    const std::size_t used = scan(piece, false);
    if (state_ != State::failed) carry_.assign(piece.data() + used, piece.size() - used);
  }

  DocumentFacts finish() {
    if (state_ != State::failed) scan(carry_, true);
    carry_.clear();
    facts_.valid = state_ == State::afterDocument;
    return facts_;
  }

 private:
  enum class State {
    value,          // a value comes next
    opened,         // after "{" or "[": a member, an element or the end
    memberName,     // a member's name comes next
    colon,          // after a member's name
    string,         // inside a string
    number,         // inside a number
    afterValue,     // in a container, after a value: "," or its end
    afterDocument,  // the value is whole; only whitespace may follow
    failed,
  };

  // Reads `text` as the continuation of what came before; `last` when
  // nothing follows it. The bytes read, the rest waiting for more text.
  std::size_t scan(std::string_view text, bool last) {
    begin_ = text.data();
    p_ = begin_;
    end_ = begin_ + text.size();
    last_ = last;
    while (step()) {
    }
    const std::size_t used = static_cast<std::size_t>(p_ - begin_);
    offset_ += used;
    return used;
  }

  // One step of the machine; false where it must wait for more text, or
  // has failed.
  bool step() {
    switch (state_) {
      case State::value:
        return value();
      case State::opened:
        return opened();
      case State::memberName:
        return memberName();
      case State::colon:
        return colon();
      case State::string:
        return string();
      case State::number:
        return number();
      case State::afterValue:
        return afterValue();
      case State::afterDocument:
        skipSpace();
        if (p_ != end_) state_ = State::failed;
        return false;
      case State::failed:
        return false;
    }
    return false;
  }

  bool fail() {
    state_ = State::failed;
    return false;
  }

  // Whitespace; outside the outermost value it leaves the text compact.
  void skipSpace() {
    const char* start = p_;
    while (p_ != end_ && isSpace(*p_)) ++p_;
    if (p_ != start && !stack_.empty()) facts_.compact = false;
  }

  // At the end of the text so far: wait, or fail when no more comes.
  bool atEnd() { return last_ ? fail() : false; }

  // Whether `count` bytes are there to look at; where they are not yet, the
  // machine waits for them.
  bool mustWaitFor(std::size_t count) const {
    return !last_ && static_cast<std::size_t>(end_ - p_) < count;
  }

  bool value() {
    skipSpace();
    if (p_ == end_) return atEnd();
    const char c = *p_;
    if ((c == 't' || c == 'f' || c == 'n') && mustWaitFor(5)) return false;
    if (!started_) {
      started_ = true;
      facts_.object = c == '{';
    }
    noteValueStart();
    if (c == '{' || c == '[') {
      ++p_;
      stack_.push_back(c == '{');
      if (stack_.size() > facts_.depth) facts_.depth = stack_.size();
      // Known once as it opens, not asked of the stack at every token.
      if (stack_.size() == 3) classObject_ = c == '{' && inClassList();
      state_ = State::opened;
      return true;
    }
    if (c == '"') {
      if (capture_) capture_->clear();
      into_ = capture_;
      intoCap_ = captureCap_;
      capture_ = nullptr;
      inName_ = false;
      ++p_;
      state_ = State::string;
      return string();
    }
    // Looked for only where one may begin: most values here are numbers.
    if (c == 't' || c == 'f' || c == 'n') {
      for (const std::string_view literal : {"true", "false", "null"}) {
        if (std::string_view(p_, static_cast<std::size_t>(end_ - p_)).substr(0, literal.size()) ==
            literal) {
          p_ += literal.size();
          return valueDone();
        }
      }
    }
    numberText_.clear();
    numberLength_ = 0;
    numberPart_ = NumberPart::sign;
    plainInteger_ = true;
    state_ = State::number;
    return true;
  }

  bool opened() {
    skipSpace();
    if (p_ == end_) return atEnd();
    if (*p_ == (stack_.back() ? '}' : ']')) {
      closeContainer();
      return valueDone();
    }
    state_ = stack_.back() ? State::memberName : State::value;
    return true;
  }

  bool afterValue() {
    skipSpace();
    if (p_ == end_) return atEnd();
    const bool inObject = stack_.back();
    if (*p_ == ',') {
      ++p_;
      if (!inObject) {
        state_ = State::value;
        return true;
      }
      state_ = State::memberName;
      return memberName();
    }
    if (*p_ != (inObject ? '}' : ']')) return fail();
    closeContainer();
    return valueDone();
  }

  // After a whole value: the next member or element, or the text's end.
  bool valueDone() {
    state_ = stack_.empty() ? State::afterDocument : State::afterValue;
    return true;
  }

  // A member's name and its colon; at the top level, which member it is.
  bool memberName() {
    skipSpace();
    if (p_ == end_) return atEnd();
    if (*p_ != '"') return fail();
    ++p_;
    name_.clear();
    into_ = stack_.size() == 1 || inClassObject() ? &name_ : nullptr;
    intoCap_ = kNameNoted;
    inName_ = true;
    state_ = State::string;
    return string();
  }

  void nameDone() {
    if (inClassObject()) {
      classMember_ = classMember();
      return;
    }
    if (stack_.size() != 1) return;
    member_ = nullptr;
    if (name_ == "vendor") member_ = &facts_.vendor;
    if (name_ == "classes") member_ = &facts_.classes;
    if (name_ == "error") member_ = &facts_.error;
  }

  // Which of the class's texts the member just named holds, if one that is
  // wanted: told by length first, as every class has a dozen members.
  std::string* classMember() {
    const std::string_view name = name_;
    if (name.size() == 8 && name == "category") return &category_;
    // Past the classes noted, only the category is wanted: to count. A
    // class whose category came and is no audio class's keeps nothing else
    // (the probe writes it second, after the ID).
    if (facts_.audioClasses.size() >= kAudioClassesNoted) return nullptr;
    if (categorySeen_ && category_ != kAudioCategory) return nullptr;
    switch (name.size()) {
      case 3:
        return name == "cid" ? &class_.cid : name == "sub" ? &class_.sub : nullptr;
      case 4:
        return name == "name" ? &class_.name : nullptr;
      case 7:
        return name == "version" ? &class_.version : nullptr;
      default:
        return nullptr;
    }
  }

  bool colon() {
    skipSpace();
    if (p_ == end_) return atEnd();
    if (*p_ != ':') return fail();
    ++p_;
    state_ = State::value;
    return true;
  }

  bool inClassList() const {
    return stack_.size() >= 2 && member_ == &facts_.classes && stack_[0] && !stack_[1];
  }
  // Directly inside a class object of the list: its members are read.
  bool inClassObject() const { return classObject_ && stack_.size() == 3; }

  // At the closing bracket; where asked, notes where a class object ends.
  void closeContainer() {
    if (inClassObject()) {
      if (classEnds_) classEnds_->back() = offset_ + static_cast<std::size_t>(p_ - begin_);
      if (category_ == kAudioCategory) {
        ++facts_.audioClassCount;
        if (facts_.audioClasses.size() < kAudioClassesNoted) {
          facts_.audioClasses.push_back(std::move(class_));
        }
      }
    }
    ++p_;
    stack_.pop_back();
  }

  // Records the top-level members of interest as their values begin.
  void noteValueStart() {
    if (stack_.size() == 2 && inClassList()) {
      ++facts_.classCount;
      if (classEnds_) classEnds_->push_back(kNoClassEnd);
      category_.clear();
      categorySeen_ = false;
      class_ = AudioClassFacts();
      return;
    }
    if (inClassObject()) {
      if (classMember_ == &category_) categorySeen_ = true;
      if (*p_ == '"' && classMember_) {
        capture_ = classMember_;
        captureCap_ = kClassTextNoted;
      }
      classMember_ = nullptr;
      return;
    }
    if (stack_.size() != 1 || !stack_[0] || !member_) return;
    JsonKind kind = JsonKind::other;
    if (*p_ == '"') kind = JsonKind::string;
    if (*p_ == '[') kind = JsonKind::array;
    *member_ = kind;
    if (member_ == &facts_.classes) {
      facts_.classCount = 0;  // a repeated member: the last counts
      facts_.audioClassCount = 0;
      facts_.audioClasses.clear();
      if (classEnds_) classEnds_->clear();
    }
    if (kind == JsonKind::string && member_ != &facts_.classes) {
      capture_ = member_ == &facts_.vendor ? &facts_.vendorText : &facts_.errorText;
      captureCap_ = kWhole;
    }
  }

  // Past the plain bytes of a string (no quote, backslash, control or
  // non-ASCII byte): sixteen at a time (byte_lanes.h), the first other byte
  // found among them; the last few eight, then one at a time.
  static const char* skipPlain(const char* p, const char* end) {
    while (end - p >= 16) {
      const Bytes16 bytes = loadBytes16(reinterpret_cast<const unsigned char*>(p));
      const unsigned first = firstSetLane(
          Bytes16((bytes == '"') | (bytes == '\\') | (bytes < 0x20) | (bytes >= 0x80)));
      if (first < 16) return p + first;
      p += 16;
    }
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((anyZero(word ^ (kOnes * '"')) | anyZero(word ^ (kOnes * '\\')) | anyBelow0x20(word) |
           (word & kHighs)) != 0) {
        break;
      }
      p += 8;
    }
    while (p != end && kPlain.in[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }

  // Inside a string; decoded into `into_` when it is wanted.
  bool string() {
    // Past its cap a string is read on, and no more of it kept.
    std::string* into = into_ && into_->size() < intoCap_ ? into_ : nullptr;
    for (;;) {
      if (into && into->size() >= intoCap_) into = nullptr;
      // The plain bytes are passed over in bulk, and where the string is
      // kept, appended in one piece up to its cap.
      const char* plain = skipPlain(p_, end_);
      if (into) {
        into->append(p_, std::min(static_cast<std::size_t>(plain - p_), intoCap_ - into->size()));
        if (into->size() >= intoCap_) into = nullptr;
      }
      p_ = plain;
      if (p_ == end_) return atEnd();
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        if (inName_) {
          nameDone();
          state_ = State::colon;
          if (p_ != end_ && *p_ == ':') {  // compact text: straight to the value
            ++p_;
            state_ = State::value;
          }
          return true;
        }
        return valueDone();
      }
      if (c < 0x20) return fail();
      if (c == '\\') {
        if (mustWaitFor(kLookahead)) return false;
        if (!escape(into)) return fail();
      } else if (c < 0x80) {
        if (into) into->push_back(static_cast<char>(c));
        ++p_;
      } else {
        if (mustWaitFor(4)) return false;
        const std::size_t length = text::utf8SequenceLength(std::string_view(p_, end_ - p_));
        if (length == 0) {
          facts_.wellFormedUtf8 = false;
          return fail();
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

  // JSON's number grammar, a byte at a time so that a number may be cut
  // anywhere: where it is in its parts, and whether it may end there.
  enum class NumberPart {
    sign,
    firstDigit,
    zero,
    digits,
    point,
    fraction,
    e,
    exponentSign,
    exponent
  };

  static bool mayEnd(NumberPart part) {
    return part == NumberPart::zero || part == NumberPart::digits || part == NumberPart::fraction ||
           part == NumberPart::exponent;
  }

  // Moves to the part after `c`; false where `c` does not continue the number.
  bool advance(char c) {
    const bool digit = isDigit(c);
    const bool exponent = c == 'e' || c == 'E';
    NumberPart next = numberPart_;
    switch (numberPart_) {
      case NumberPart::sign:
      case NumberPart::firstDigit:
        if (numberPart_ == NumberPart::sign && c == '-') {
          next = NumberPart::firstDigit;
        } else if (digit) {
          next = c == '0' ? NumberPart::zero : NumberPart::digits;
        } else {
          return false;
        }
        break;
      case NumberPart::zero:
      case NumberPart::digits:
        if (digit && numberPart_ == NumberPart::digits) break;
        if (c == '.') {
          next = NumberPart::point;
        } else if (exponent) {
          next = NumberPart::e;
        } else {
          return false;
        }
        plainInteger_ = false;
        break;
      case NumberPart::point:
      case NumberPart::fraction:
        if (digit) {
          next = NumberPart::fraction;
        } else if (exponent && numberPart_ == NumberPart::fraction) {
          next = NumberPart::e;
        } else {
          return false;
        }
        break;
      case NumberPart::e:
      case NumberPart::exponentSign:
        if (numberPart_ == NumberPart::e && (c == '+' || c == '-')) {
          next = NumberPart::exponentSign;
        } else if (digit) {
          next = NumberPart::exponent;
        } else {
          return false;
        }
        break;
      case NumberPart::exponent:
        if (!digit) return false;
        break;
    }
    numberPart_ = next;
    return true;
  }

  // Inside a number. One that overflows a double is refused, as
  // nlohmann-json refuses it.
  bool number() {
    const char* start = p_;
    while (p_ != end_ && advance(*p_)) ++p_;
    numberLength_ += static_cast<std::size_t>(p_ - start);
    const bool cut = p_ == end_ && !last_;
    if (cut || !plainInteger_ || numberLength_ > 18) numberText_.append(start, p_);
    if (cut) return false;
    if (!mayEnd(numberPart_)) return fail();
    if (!plainInteger_ || numberLength_ > 18) {
      if (!std::isfinite(std::strtod(numberText_.c_str(), nullptr))) return fail();
    }
    return valueDone();
  }

  std::vector<std::size_t>* classEnds_;
  State state_ = State::value;
  bool started_ = false;
  std::vector<bool> stack_;
  JsonKind* member_ = nullptr;          // the top-level member whose value comes next
  std::string* capture_ = nullptr;      // where the next string goes, decoded
  std::string* into_ = nullptr;         // where the string being read goes
  std::size_t captureCap_ = kWhole;     // how much of the next string `capture_` keeps, in bytes
  std::size_t intoCap_ = kWhole;        // and of the string being read
  std::string* classMember_ = nullptr;  // of the class being read, what its next value is
  std::string category_;                // of the class being read
  bool categorySeen_ = false;           // its category has come
  bool classObject_ = false;            // the container at depth 3 is a class object
  AudioClassFacts class_;               // the same
  bool inName_ = false;                 // the string being read is a member's name
  std::string name_;                    // a top-level member's name, decoded
  NumberPart numberPart_ = NumberPart::sign;
  bool plainInteger_ = true;
  std::size_t numberLength_ = 0;
  std::string numberText_;  // of a number that may need converting
  std::string carry_;       // the tail of the last piece, not yet read
  std::size_t offset_ = 0;  // of the text being scanned, in the whole text
  bool last_ = false;
  const char* begin_ = nullptr;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  DocumentFacts facts_;
};

DocumentScanner::DocumentScanner() : machine_(std::make_unique<Machine>()) {}
DocumentScanner::~DocumentScanner() = default;
DocumentScanner::DocumentScanner(DocumentScanner&&) noexcept = default;
DocumentScanner& DocumentScanner::operator=(DocumentScanner&&) noexcept = default;

void DocumentScanner::feed(std::string_view piece) { machine_->feed(piece); }

DocumentFacts DocumentScanner::finish() { return machine_->finish(); }

DocumentFacts examineDocument(std::string_view text) {
  DocumentScanner scanner;
  scanner.feed(text);
  return scanner.finish();
}

DocumentSummary summaryOf(const DocumentFacts& facts) {
  DocumentSummary summary;
  if (!facts.valid || !facts.object) return summary;
  if (facts.vendor == JsonKind::string) summary.vendor = facts.vendorText;
  if (facts.classes == JsonKind::array) {
    summary.classCount = facts.classCount;
    summary.audioClassCount = facts.audioClassCount;
    summary.audioClasses = facts.audioClasses;
  }
  return summary;
}

std::vector<std::size_t> classObjectEnds(std::string_view text) {
  std::vector<std::size_t> ends;
  DocumentScanner::Machine machine(&ends);
  machine.feed(text);
  if (!machine.finish().valid) ends.clear();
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
