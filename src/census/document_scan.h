// One pass over a probe's output, fast enough for reports of hundreds of
// megabytes: whether it is one JSON value, and what the census needs of it
// (the members "vendor", "classes" and "error" of an object, and what the
// table names each audio class by), without
// building it. Accepts what nlohmann-json's parser accepts. The pass can be
// made piece by piece as the output arrives.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace census {

struct DocumentSummary;

// What the table names an audio class by: its members of these names,
// where they are strings.
struct AudioClassFacts {
  std::string cid, name, version, sub;
};

enum class JsonKind { none, string, array, other };

struct DocumentFacts {
  bool valid = false;          // exactly one JSON value, whitespace around it allowed
  bool wellFormedUtf8 = true;  // false when a string held ill-formed UTF-8
  bool compact = true;         // no whitespace between its tokens
  bool object = false;         // the value is an object
  std::size_t depth = 0;       // of its deepest array or object, the outermost being 1
  // The object's members of these names (the last, where a name repeats):
  JsonKind vendor = JsonKind::none;
  JsonKind classes = JsonKind::none;
  JsonKind error = JsonKind::none;
  std::string vendorText;      // decoded, when a string
  std::string errorText;       // decoded, when a string
  std::size_t classCount = 0;  // elements, when an array
  // The class objects of category "Audio Module Class" (the plug-ins a host
  // lists; controller classes are not), counted, and the first
  // kAudioClassesNoted of them noted.
  std::size_t audioClassCount = 0;
  std::vector<AudioClassFacts> audioClasses;
};

// Past these, audio classes are only counted and their texts cut: a table
// row names a few plug-ins, and a report may hold a million.
constexpr std::size_t kAudioClassesNoted = 8;
constexpr std::size_t kClassTextNoted = 512;  // bytes, a character never split

// The same pass over a text that comes in pieces: the facts once the last
// piece was fed are those examineDocument finds in the pieces joined,
// wherever they were cut. After an invalid start the rest is not looked at.
class DocumentScanner {
 public:
  DocumentScanner();
  ~DocumentScanner();
  DocumentScanner(DocumentScanner&&) noexcept;
  DocumentScanner& operator=(DocumentScanner&&) noexcept;

  void feed(std::string_view piece);
  // Once, after the last piece.
  DocumentFacts finish();

 private:
  class Machine;
  friend std::vector<std::size_t> classObjectEnds(std::string_view text);
  std::unique_ptr<Machine> machine_;
};

DocumentFacts examineDocument(std::string_view text);

// What the table shows of the document these are the facts of.
DocumentSummary summaryOf(const DocumentFacts& facts);

// For each element of the report's "classes" list, the offset of the
// closing brace of that class's object, or kNoClassEnd where the element is
// no object. Empty for a text that is not one JSON value.
constexpr std::size_t kNoClassEnd = static_cast<std::size_t>(-1);
std::vector<std::size_t> classObjectEnds(std::string_view text);

// The JSON text with the whitespace around it, and between its tokens, taken
// out: a valid document as one line. Works in place when only the ends
// have any.
std::string compactDocument(std::string text, const DocumentFacts& facts);

}  // namespace census
