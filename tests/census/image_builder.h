// Small module images made byte by byte for the tests of the load diagnosis:
// an ELF shared object with one loadable segment, and a PE with one section
// holding its import table. Just enough header for a reader, nothing to run.
#pragma once

#include <cstdint>
#include <string>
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

}  // namespace image_builder
