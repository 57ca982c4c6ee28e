// Small module images made byte by byte for the tests of the load diagnosis:
// an ELF shared object with one loadable segment, a PE with one section
// holding its import table, and a PE whose one section holds whichever
// tables a test gives it. Just enough header for a reader, nothing to run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace image_builder {

inline void put(std::string& bytes, std::size_t at, std::uint64_t value, unsigned size,
                bool bigEndian = false) {
  if (bytes.size() < at + size) bytes.resize(at + size, '\0');
  for (unsigned i = 0; i < size; ++i) {
    const unsigned shift = 8 * (bigEndian ? size - 1 - i : i);
    bytes[at + i] = static_cast<char>((value >> shift) & 0xFF);
  }
}

// The whole file is one loadable segment, so any cut shortens it.
inline std::string elf(std::uint16_t machine, bool wide = true, bool bigEndian = false) {
  std::string bytes(
      "\x7F"
      "ELF",
      4);
  bytes += static_cast<char>(wide ? 2 : 1);
  bytes += static_cast<char>(bigEndian ? 2 : 1);
  bytes += '\x01';
  const std::size_t headerSize = wide ? 64 : 52, entrySize = wide ? 56 : 32;
  const std::size_t total = 512;
  auto at = [&](std::size_t offset, std::uint64_t value, unsigned size) {
    put(bytes, offset, value, size, bigEndian);
  };
  at(16, 3, 2);  // ET_DYN
  at(18, machine, 2);
  at(20, 1, 4);
  if (wide) {
    at(32, headerSize, 8);  // e_phoff
    at(52, headerSize, 2);
    at(54, entrySize, 2);
    at(56, 1, 2);
    at(headerSize + 0, 1, 4);       // PT_LOAD
    at(headerSize + 8, 0, 8);       // p_offset
    at(headerSize + 32, total, 8);  // p_filesz
  } else {
    at(28, headerSize, 4);
    at(40, headerSize, 2);
    at(42, entrySize, 2);
    at(44, 1, 2);
    at(headerSize + 0, 1, 4);
    at(headerSize + 4, 0, 4);
    at(headerSize + 16, total, 4);
  }
  bytes.resize(total, '\0');
  return bytes;
}

// One ".idata" section at 0x1000 in the image, 0x200 in the file, holding
// the import descriptors and then the names, and ending the file.
inline std::string pe(std::uint16_t machine, const std::vector<std::string>& imports,
                      bool wide = true) {
  constexpr std::size_t peAt = 0x40, sectionRva = 0x1000, sectionAt = 0x200;
  const std::size_t optionalSize = wide ? 240 : 224;
  std::string bytes = "MZ";
  put(bytes, 0x3C, peAt, 4);
  bytes.resize(peAt, '\0');
  bytes += std::string("PE\0\0", 4);
  put(bytes, peAt + 4, machine, 2);
  put(bytes, peAt + 6, 1, 2);  // one section
  put(bytes, peAt + 20, optionalSize, 2);
  put(bytes, peAt + 22, 0x2022, 2);  // a DLL
  const std::size_t optional = peAt + 24;
  put(bytes, optional, wide ? 0x20B : 0x10B, 2);
  put(bytes, optional + 60, sectionAt, 4);  // SizeOfHeaders
  const std::size_t countAt = optional + (wide ? 108 : 92);
  put(bytes, countAt, 16, 4);
  // The table of descriptors, a zero one ending it, then the names.
  std::string data((imports.size() + 1) * 20, '\0');
  for (std::size_t i = 0; i < imports.size(); ++i) {
    put(data, i * 20 + 12, sectionRva + data.size(), 4);
    data += imports[i];
    data += '\0';
  }
  if (!imports.empty()) put(bytes, countAt + 4 + 8, sectionRva, 4);  // the import directory
  put(bytes, countAt + 4 + 12, (imports.size() + 1) * 20, 4);
  const std::size_t section = optional + optionalSize;
  bytes.resize(section + 40, '\0');
  bytes.replace(section, 6, ".idata");
  const std::size_t rawSize = (data.size() + 0x1FF) & ~std::size_t{0x1FF};
  put(bytes, section + 8, data.size(), 4);  // VirtualSize
  put(bytes, section + 12, sectionRva, 4);  // VirtualAddress
  put(bytes, section + 16, rawSize, 4);     // SizeOfRawData
  put(bytes, section + 20, sectionAt, 4);   // PointerToRawData
  bytes.resize(sectionAt, '\0');
  data.resize(rawSize, '\0');
  return bytes + data;
}

// A library and the functions taken from it by name.
using FunctionTable = std::vector<std::pair<std::string, std::vector<std::string>>>;

// A 64-bit PE image whose one section, at 0x1000 in the image and 0x200 in
// the file, is filled table by table: each piece's address is known as it is
// added, so a table is added after what it points at.
class PeBuilder {
 public:
  static constexpr std::uint32_t kSectionRva = 0x1000;
  static constexpr std::size_t kSectionAt = 0x200;

  std::uint32_t add(const std::string& bytes) {
    data_.resize((data_.size() + 7) & ~std::size_t{7}, '\0');
    const std::uint32_t rva = static_cast<std::uint32_t>(kSectionRva + data_.size());
    data_ += bytes;
    return rva;
  }
  std::uint32_t addName(const std::string& text) { return add(text + std::string(1, '\0')); }
  void directory(std::size_t index, std::uint32_t rva, std::uint32_t size) {
    directories_.resize(std::max(directories_.size(), index + 1));
    directories_[index] = {rva, size};
  }

  // Import descriptors (directory 1) or delay-import descriptors (13).
  void imports(const FunctionTable& libraries) { descriptors(libraries, 1, 20, 12, 0); }
  void delayImports(const FunctionTable& libraries) { descriptors(libraries, 13, 32, 4, 16); }

  void exports(const std::vector<std::string>& names) {
    std::string addresses;
    for (const std::string& name : names) put(addresses, addresses.size(), addName(name), 4);
    const std::uint32_t table = add(addresses);
    std::string directory(40, '\0');
    put(directory, 24, names.size(), 4);  // NumberOfNames
    put(directory, 32, table, 4);         // AddressOfNames
    this->directory(0, add(directory), 40);
  }

  // An RT_MANIFEST resource (type 24, ID 2, language 0x409) holding `text`.
  void manifest(const std::string& text) {
    const std::uint32_t textRva = add(text);
    // Root, type and name directories of one entry each, then the data entry,
    // laid out together: offsets in the tree are from its root.
    std::string tree(3 * 24 + 16, '\0');
    const auto level = [&](std::size_t at, std::uint32_t id, std::uint32_t target) {
      put(tree, at + 14, 1, 2);  // one entry by ID
      put(tree, at + 16, id, 4);
      put(tree, at + 20, target, 4);
    };
    level(0, 24, 0x80000000u | 24);
    level(24, 2, 0x80000000u | 48);
    level(48, 0x409, 72);
    put(tree, 72, textRva, 4);
    put(tree, 76, text.size(), 4);
    directory(2, add(tree), static_cast<std::uint32_t>(tree.size()));
  }

  std::string build(std::uint16_t machine = 0x8664) const {
    constexpr std::size_t peAt = 0x40, optionalSize = 240;
    std::string bytes = "MZ";
    put(bytes, 0x3C, peAt, 4);
    bytes.resize(peAt, '\0');
    bytes += std::string("PE\0\0", 4);
    put(bytes, peAt + 4, machine, 2);
    put(bytes, peAt + 6, 1, 2);
    put(bytes, peAt + 20, optionalSize, 2);
    put(bytes, peAt + 22, 0x2022, 2);
    const std::size_t optional = peAt + 24;
    put(bytes, optional, 0x20B, 2);
    put(bytes, optional + 60, kSectionAt, 4);
    put(bytes, optional + 108, 16, 4);
    for (std::size_t i = 0; i < directories_.size(); ++i) {
      put(bytes, optional + 112 + 8 * i, directories_[i].first, 4);
      put(bytes, optional + 116 + 8 * i, directories_[i].second, 4);
    }
    const std::size_t section = optional + optionalSize;
    bytes.resize(section + 40, '\0');
    bytes.replace(section, 5, ".data");
    const std::size_t rawSize = (data_.size() + 0x1FF) & ~std::size_t{0x1FF};
    put(bytes, section + 8, data_.size(), 4);
    put(bytes, section + 12, kSectionRva, 4);
    put(bytes, section + 16, rawSize, 4);
    put(bytes, section + 20, kSectionAt, 4);
    bytes.resize(kSectionAt, '\0');
    std::string data = data_;
    data.resize(rawSize, '\0');
    return bytes + data;
  }

 private:
  void descriptors(const FunctionTable& libraries, std::size_t index, std::size_t size,
                   std::size_t nameAt, std::size_t namesAt) {
    std::string table((libraries.size() + 1) * size, '\0');
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      std::string thunks;
      for (const std::string& function : libraries[i].second) {
        put(thunks, thunks.size(), add(std::string(2, '\0') + function + std::string(1, '\0')), 8);
      }
      put(thunks, thunks.size(), 0, 8);
      put(table, i * size + namesAt, add(thunks), 4);
      put(table, i * size + nameAt, addName(libraries[i].first), 4);
    }
    directory(index, add(table), static_cast<std::uint32_t>(table.size()));
  }

  std::string data_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> directories_;
};

}  // namespace image_builder
