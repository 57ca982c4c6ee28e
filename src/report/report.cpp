#include "report/report.h"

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

void appendHexByte(std::string& out, unsigned char byte) {
  out += kHexUpper[byte >> 4];
  out += kHexUpper[byte & 0x0F];
}

// The digits of a number stored in `count` bytes, least significant first.
void appendLittleEndian(std::string& out, const unsigned char* bytes, int count) {
  for (int i = count - 1; i >= 0; --i) appendHexByte(out, bytes[i]);
}

void appendInOrder(std::string& out, const unsigned char* bytes, int count) {
  for (int i = 0; i < count; ++i) appendHexByte(out, bytes[i]);
}

void appendClassId(std::string& out, const unsigned char id[16], IdLayout layout) {
  if (layout == IdLayout::com) {
    appendLittleEndian(out, id, 4);
    appendLittleEndian(out, id + 4, 2);
    appendLittleEndian(out, id + 6, 2);
    appendInOrder(out, id + 8, 8);
  } else {
    appendInOrder(out, id, 16);
  }
}

}  // namespace

void appendQuotedField(std::string& out, const char* field, std::size_t capacity) {
  out += '"';
  for (std::size_t i = 0; i < capacity; ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if (byte == 0) break;
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHexLower[byte >> 4];
      out += kHexLower[byte & 0x0F];
    } else {
      out += static_cast<char>(byte);
    }
  }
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
