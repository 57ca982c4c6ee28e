// The JSON text of the probe: quoted record fields, class-ID text, the report
// document and the error documents. Knows nothing of modules or interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace report {

// How the 16 bytes of an ID are laid out. Windows modules use the COM layout
// (first three words little-endian); other platforms store all four words most
// significant byte first.
enum class IdLayout { com, nonCom };

// A text field of a record: 8-bit bytes, passed on as they are, or UTF-16
// units (a Unicode record), written as UTF-8 with U+FFFD for a lone
// surrogate. Either way it ends at its first zero or at its capacity.
struct RecordText {
  const char* bytes = nullptr;
  const char16_t* units = nullptr;
  std::size_t capacity = 0;
};

// Which record a class was read from: the basic one, the version-2 one or
// the Unicode one.
enum class RecordKind { basic, extended, unicode };

// The JSON string literal, quotes included, for a module's fixed-size text
// field: its bytes up to the first zero byte or `capacity`, whichever comes
// first. Bytes are copied, not converted; only '"', '\' and 0x01-0x1F escape.
std::string quoteField(const char* field, std::size_t capacity);
void appendQuotedField(std::string& out, const char* field, std::size_t capacity);
void appendQuotedText(std::string& out, const RecordText& text);

// The 16 ID bytes as 32 upper-case hex digits; an ID built from four words
// prints as those four words in order.
std::string formatClassId(const unsigned char id[16], IdLayout layout);

// Told of the buffer reserved for a document of many entries, before it is
// written: lets the platform say how that memory will be used.
using BufferAdvice = void (*)(void* data, std::size_t size);

// A class's whole record, as the full report gives it. The version-2 and
// Unicode records fill every member; a basic one only cid, category and name.
struct FullClassRecord {
  const unsigned char* cid = nullptr;
  const char* category = nullptr;  // 32 bytes
  RecordText name;
  RecordKind kind = RecordKind::basic;
  const char* subCategories = nullptr;  // 128 bytes
  RecordText vendor, version, sdkVersion;
  std::int32_t cardinality = 0;
  std::uint32_t classFlags = 0;
};

// The factory's own record beyond its vendor, as the full report gives it.
struct FactoryDetails {
  const char* url = nullptr;    // 256 bytes
  const char* email = nullptr;  // 128 bytes
  std::int32_t flags = 0;
};

// Grows one report document: start, any number of entries, finish.
class ReportBuilder {
 public:
  explicit ReportBuilder(IdLayout layout, BufferAdvice advice = nullptr)
      : layout_(layout), advice_(advice) {}

  enum class EntryKind { basic, extended };

  void start(const char* vendor);  // vendor field of 64 bytes
  // The full report's start: the factory's url, e-mail and flags follow its vendor.
  void start(const char* vendor, const FactoryDetails& details);
  // Makes room for `count` entries, so that a large document is written once
  // instead of being copied each time it outgrows its buffer. Sized for texts
  // without escapes and capped; a document that outgrows it still grows.
  void reserveEntries(std::int32_t count, EntryKind kind);
  void addBasicClass(const unsigned char cid[16], const char* category, const char* name);
  void addExtendedClass(const unsigned char cid[16], const char* category, const char* name,
                        const char* subCategories, const char* vendor, const char* version);
  // The full report's entry: the plain entry's members, then "subCategories"
  // (the sub-categories as a list), "classFlags", "sdkVersion", "cardinality"
  // where the record has them, and "record": "basic", "extended" or "unicode".
  void addFullClass(const FullClassRecord& record);
  std::string finish();

 private:
  void openEntry(const unsigned char cid[16], const char* category, const char* name);

  IdLayout layout_;
  BufferAdvice advice_;
  std::string text_;
  bool hasEntry_ = false;
};

// The four error documents, line end included.
std::string usageErrorDocument();
std::string nofactoryErrorDocument();
std::string factoryErrorDocument();
// Windows form: {"error":"load","code":N}.
std::string loadErrorDocument(std::uint32_t code);
// Form for loaders that explain themselves: the message is quoted like any field.
std::string loadErrorDocument(std::uint32_t code, const std::string& message);

}  // namespace report
