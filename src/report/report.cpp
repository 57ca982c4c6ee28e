#include "report/report.h"

#include <cstring>
#include <utility>

namespace report {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

constexpr std::size_t kVendorCapacity = 64;
constexpr std::size_t kCategoryCapacity = 32;
constexpr std::size_t kNameCapacity = 64;
constexpr std::size_t kSubCategoriesCapacity = 128;
constexpr std::size_t kClassVendorCapacity = 64;
constexpr std::size_t kVersionCapacity = 64;

char* putHexByte(char* out, unsigned char byte) {
  *out++ = kHexUpper[byte >> 4];
  *out++ = kHexUpper[byte & 0x0F];
  return out;
}

// The digits of a number stored in `count` bytes, least significant first.
char* putLittleEndian(char* out, const unsigned char* bytes, int count) {
  for (int i = count - 1; i >= 0; --i) out = putHexByte(out, bytes[i]);
  return out;
}

char* putInOrder(char* out, const unsigned char* bytes, int count) {
  for (int i = 0; i < count; ++i) out = putHexByte(out, bytes[i]);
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

}  // namespace

// Runs of bytes that stand for themselves are appended whole: a report of
// many classes is mostly such runs, and byte-wise appends dominated its cost.
void appendQuotedField(std::string& out, const char* field, std::size_t capacity) {
  const void* zero = std::memchr(field, 0, capacity);
  const std::size_t length = zero ? static_cast<const char*>(zero) - field : capacity;
  out += '"';
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if (!needsEscape(byte)) continue;
    out.append(field + runStart, i - runStart);
    appendEscaped(out, byte);
    runStart = i + 1;
  }
  out.append(field + runStart, length - runStart);
  out += '"';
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
  text_ = "{\"vendor\":";
  appendQuotedField(text_, vendor, kVendorCapacity);
  text_ += ",\"classes\":[";
  hasEntry_ = false;
}

void ReportBuilder::openEntry(const unsigned char cid[16], const char* category, const char* name) {
  if (hasEntry_) text_ += ',';
  hasEntry_ = true;
  text_ += "{\"cid\":\"";
  appendClassId(text_, cid, layout_);
  text_ += "\",\"category\":";
  appendQuotedField(text_, category, kCategoryCapacity);
  text_ += ",\"name\":";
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
  text_ += ",\"sub\":";
  appendQuotedField(text_, subCategories, kSubCategoriesCapacity);
  text_ += ",\"vendor\":";
  appendQuotedField(text_, vendor, kClassVendorCapacity);
  text_ += ",\"version\":";
  appendQuotedField(text_, version, kVersionCapacity);
  text_ += '}';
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
