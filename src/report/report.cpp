#include "report/report.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "text/hex.h"
#include "text/utf8.h"

namespace report {
namespace {

using text::kHexLower;
using text::kHexUpper;

constexpr std::size_t kVendorCapacity = 64;
constexpr std::size_t kCategoryCapacity = 32;
constexpr std::size_t kNameCapacity = 64;
constexpr std::size_t kSubCategoriesCapacity = 128;
constexpr std::size_t kClassVendorCapacity = 64;
constexpr std::size_t kVersionCapacity = 64;
constexpr std::size_t kUrlCapacity = 256;
constexpr std::size_t kEmailCapacity = 128;

// The fixed text of a class entry, around its ID and quoted fields.
constexpr std::string_view kCidKey = "{\"cid\":\"";
constexpr std::string_view kCategoryKey = "\",\"category\":";
constexpr std::string_view kNameKey = ",\"name\":";
constexpr std::string_view kSubKey = ",\"sub\":";
constexpr std::string_view kVendorKey = ",\"vendor\":";
constexpr std::string_view kVersionKey = ",\"version\":";

constexpr std::size_t quotedLength(std::size_t capacity) { return capacity + 2; }

// The longest entries whose texts need no escape, with the comma before them.
constexpr std::size_t kBasicEntryBytes = 1 + kCidKey.size() + 32 + kCategoryKey.size() +
                                         quotedLength(kCategoryCapacity) + kNameKey.size() +
                                         quotedLength(kNameCapacity) + 1;
constexpr std::size_t kExtendedEntryBytes =
    kBasicEntryBytes + kSubKey.size() + quotedLength(kSubCategoriesCapacity) + kVendorKey.size() +
    quotedLength(kClassVendorCapacity) + kVersionKey.size() + quotedLength(kVersionCapacity);

// Beyond this the document grows by doubling as it would without a reservation.
constexpr std::size_t kMostReservedBytes = std::size_t{1} << 30;

// The digits of a number stored in `count` bytes, least significant first.
char* putLittleEndian(char* out, const unsigned char* bytes, int count) {
  for (int i = count - 1; i >= 0; --i) out = text::putHexByte(out, bytes[i], kHexUpper);
  return out;
}

char* putInOrder(char* out, const unsigned char* bytes, int count) {
  for (int i = 0; i < count; ++i) out = text::putHexByte(out, bytes[i], kHexUpper);
  return out;
}

// Written to a buffer and appended in one piece.
void appendClassId(std::string& out, const unsigned char id[16], IdLayout layout) {
  char digits[32];
  char* end = digits;
  if (layout == IdLayout::com) {
    end = putLittleEndian(end, id, 4);
    end = putLittleEndian(end, id + 4, 2);
    end = putLittleEndian(end, id + 6, 2);
    end = putInOrder(end, id + 8, 8);
  } else {
    end = putInOrder(end, id, 16);
  }
  out.append(digits, end - digits);
}

void appendEscaped(std::string& out, unsigned char byte) {
  if (byte == '"' || byte == '\\') {
    out += '\\';
    out += static_cast<char>(byte);
  } else {
    const char escape[] = {'\\', 'u', '0', '0', kHexLower[byte >> 4], kHexLower[byte & 0x0F]};
    out.append(escape, sizeof escape);
  }
}

bool needsEscape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

constexpr std::uint64_t kEveryByte = 0x0101010101010101;

// Whether any of eight bytes is below `limit` (at most 0x80): the classic
// word-at-a-time test, exact for "any" though not for which byte.
std::uint64_t anyByteBelow(std::uint64_t word, std::uint64_t limit) {
  return (word - kEveryByte * limit) & ~word & (kEveryByte * 0x80);
}

// Zero is below 0x20, so the first test also finds the end of the text.
bool anyNeedsEscapeOrEnds(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return anyByteBelow(word, 0x20) | anyByteBelow(word ^ (kEveryByte * '"'), 1) |
         anyByteBelow(word ^ (kEveryByte * '\\'), 1);
}

}  // namespace

// Runs of bytes that stand for themselves are appended whole: a report of
// many classes is mostly such runs, and byte-wise appends and tests
// dominated its cost.
void appendQuotedField(std::string& out, const char* field, std::size_t capacity) {
  out += '"';
  std::size_t runStart = 0;
  std::size_t i = 0;
  for (; i < capacity; ++i) {
    // Eight plain bytes are passed at once; the end of the text, a zero
    // byte, counts as a byte to look at, like the ones that need escapes.
    while (capacity - i >= 8 && !anyNeedsEscapeOrEnds(field + i)) i += 8;
    if (i == capacity) break;
    const auto byte = static_cast<unsigned char>(field[i]);
    if (byte == 0) break;
    if (!needsEscape(byte)) continue;
    out.append(field + runStart, i - runStart);
    appendEscaped(out, byte);
    runStart = i + 1;
  }
  out.append(field + runStart, i - runStart);
  out += '"';
}

void appendQuotedText(std::string& out, const RecordText& text) {
  if (text.bytes) {
    appendQuotedField(out, text.bytes, text.capacity);
    return;
  }
  std::size_t length = 0;
  while (length < text.capacity && text.units[length] != 0) ++length;
  std::string utf8;
  text::utf16ToUtf8(std::u16string_view(text.units, length), utf8);  // a lone surrogate: U+FFFD
  appendQuotedField(out, utf8.data(), utf8.size());
}

std::string quoteField(const char* field, std::size_t capacity) {
  std::string out;
  appendQuotedField(out, field, capacity);
  return out;
}

std::string formatClassId(const unsigned char id[16], IdLayout layout) {
  std::string out;
  out.reserve(32);
  appendClassId(out, id, layout);
  return out;
}

void ReportBuilder::start(const char* vendor) {
  text_ = "{\"vendor\":" + quoteField(vendor, kVendorCapacity);
  text_ += ",\"classes\":[";
  hasEntry_ = false;
}

void ReportBuilder::start(const char* vendor, const FactoryDetails& details) {
  text_ = "{\"vendor\":" + quoteField(vendor, kVendorCapacity);
  text_ += ",\"url\":";
  appendQuotedField(text_, details.url, kUrlCapacity);
  text_ += ",\"email\":";
  appendQuotedField(text_, details.email, kEmailCapacity);
  text_ += ",\"flags\":" + std::to_string(details.flags);
  text_ += ",\"classes\":[";
  hasEntry_ = false;
}

void ReportBuilder::reserveEntries(std::int32_t count, EntryKind kind) {
  if (count <= 0) return;
  const std::size_t entryBytes =
      kind == EntryKind::extended ? kExtendedEntryBytes : kBasicEntryBytes;
  const std::size_t entries =
      std::min(static_cast<std::size_t>(count), kMostReservedBytes / entryBytes);
  try {
    text_.reserve(text_.size() + entries * entryBytes + 2);
  } catch (const std::exception&) {
    return;  // only a hint: the document still grows as it is written
  }
  if (advice_) advice_(text_.data(), text_.capacity());
}

void ReportBuilder::openEntry(const unsigned char cid[16], const char* category, const char* name) {
  if (hasEntry_) text_ += ',';
  hasEntry_ = true;
  text_ += kCidKey;
  appendClassId(text_, cid, layout_);
  text_ += kCategoryKey;
  appendQuotedField(text_, category, kCategoryCapacity);
  text_ += kNameKey;
  appendQuotedField(text_, name, kNameCapacity);
}

void ReportBuilder::addBasicClass(const unsigned char cid[16], const char* category,
                                  const char* name) {
  openEntry(cid, category, name);
  text_ += '}';
}

void ReportBuilder::addExtendedClass(const unsigned char cid[16], const char* category,
                                     const char* name, const char* subCategories,
                                     const char* vendor, const char* version) {
  openEntry(cid, category, name);
  text_ += kSubKey;
  appendQuotedField(text_, subCategories, kSubCategoriesCapacity);
  text_ += kVendorKey;
  appendQuotedField(text_, vendor, kClassVendorCapacity);
  text_ += kVersionKey;
  appendQuotedField(text_, version, kVersionCapacity);
  text_ += '}';
}

namespace {

const char* recordKindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::extended:
      return "extended";
    case RecordKind::unicode:
      return "unicode";
    case RecordKind::basic:
      break;
  }
  return "basic";
}

// "Fx|Dynamics" as ["Fx","Dynamics"]; an empty field is an empty list. The
// pieces are the field's bytes, quoted as any field is.
void appendSubCategoryList(std::string& out, const char* field) {
  std::size_t length = 0;
  while (length < kSubCategoriesCapacity && field[length] != 0) ++length;
  out += '[';
  std::size_t from = 0;
  while (length > 0 && from <= length) {
    std::size_t bar = from;
    while (bar < length && field[bar] != '|') ++bar;
    if (from > 0) out += ',';
    appendQuotedField(out, field + from, bar - from);
    from = bar + 1;
  }
  out += ']';
}

}  // namespace

void ReportBuilder::addFullClass(const FullClassRecord& record) {
  if (hasEntry_) text_ += ',';
  hasEntry_ = true;
  text_ += kCidKey;
  appendClassId(text_, record.cid, layout_);
  text_ += kCategoryKey;
  appendQuotedField(text_, record.category, kCategoryCapacity);
  text_ += kNameKey;
  appendQuotedText(text_, record.name);
  if (record.kind != RecordKind::basic) {
    text_ += kSubKey;
    appendQuotedField(text_, record.subCategories, kSubCategoriesCapacity);
    text_ += kVendorKey;
    appendQuotedText(text_, record.vendor);
    text_ += kVersionKey;
    appendQuotedText(text_, record.version);
    text_ += ",\"subCategories\":";
    appendSubCategoryList(text_, record.subCategories);
    text_ += ",\"classFlags\":" + std::to_string(record.classFlags);
    text_ += ",\"sdkVersion\":";
    appendQuotedText(text_, record.sdkVersion);
    text_ += ",\"cardinality\":" + std::to_string(record.cardinality);
  }
  text_ += ",\"record\":\"";
  text_ += recordKindName(record.kind);
  text_ += "\"}";
}

std::string ReportBuilder::finish() {
  text_ += "]}";
  return std::move(text_);
}

std::string usageErrorDocument() { return "{\"error\":\"usage\"}\n"; }
std::string nofactoryErrorDocument() { return "{\"error\":\"nofactory\"}\n"; }
std::string factoryErrorDocument() { return "{\"error\":\"factory\"}\n"; }

std::string loadErrorDocument(std::uint32_t code) {
  return "{\"error\":\"load\",\"code\":" + std::to_string(code) + "}\n";
}

std::string loadErrorDocument(std::uint32_t code, const std::string& message) {
  std::string text = "{\"error\":\"load\",\"code\":" + std::to_string(code) + ",\"message\":";
  appendQuotedField(text, message.data(), message.size());
  return text + "}\n";
}

}  // namespace report
