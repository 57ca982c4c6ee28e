/*
 * Reads the headers of an ELF or PE file from its bytes, without loading it, and tells what
 * machine it is for, whether it is cut short and which libraries a PE image imports.
 * readImageHeader chooses the reader by the first bytes; readPeMap and readPeImports go straight
 * to readPeLayout and stop if it reports a problem. Bytes arrive through readPiece, which may
 * return fewer than asked, so a Piece is tested with has() before numbers are taken from it.
 * Problems travel as text, where an empty string means none was found, and the first one ends the
 * reading. The last functions put an ImageKind into words.
 */
#include "census/diagnosis/module_image.h"

#include <algorithm>
#include <cstdio>

namespace census {
namespace {

// The headers this reads first; whatever lies further is read where the
// headers point, piece by piece.
constexpr std::size_t kPrefixSize = 4096;
// Past these a table is taken to lie, not to be read to its end.
constexpr std::uint64_t kMaxTableBytes = 1 << 20;
constexpr std::size_t kMaxImports = 4096;
// The terminating zero must lie within these bytes, so the longest name accepted has 511
// characters.
constexpr std::size_t kMaxNameLength = 512;

// Bytes read from one offset of the file, with bounds-checked little- or
// big-endian numbers: a number past the end reads as missing.
struct Piece {
  std::string bytes;
  // PE numbers are little-endian, so the default serves them; the ELF reader sets this from the
  // file's own identification.
  bool bigEndian = false;

  // The first test keeps the subtraction from wrapping. With 10 bytes, at = 8 and size = 4, it
  // passes, but 4 > 10 - 8, so the answer is false.
  bool has(std::uint64_t at, std::uint64_t size) const {
    return at <= bytes.size() && size <= bytes.size() - at;
  }
  // Indexes the bytes directly: the range must have passed has() first. The most significant byte
  // is taken first, so the little-endian bytes 4C 01 are read as 01, then 4C, giving 0x14C.
  std::uint64_t number(std::uint64_t at, unsigned size) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      // A plain char may be signed; without the cast a byte such as 0x86 would become negative and
      // spoil the higher bits.
      const unsigned byte = static_cast<unsigned char>(bytes[at + (bigEndian ? i : size - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  }
  std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(number(at, 2)); }
  std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(number(at, 4)); }
  std::uint64_t u64(std::uint64_t at) const { return number(at, 8); }
};

// The size is cut to what the file still holds, and an offset at or past its end gives an empty
// piece. The piece starts as little-endian, whatever the file is.
Piece readPiece(const ImageFile& file, std::uint64_t offset, std::uint64_t size) {
  if (offset >= file.size) return {};
  size = std::min(size, file.size - offset);
  return {file.read(offset, static_cast<std::size_t>(size))};
}

// Whether [offset, offset + size) lies within a file of `fileSize` bytes,
// without the sum overflowing.
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

std::string number(std::uint64_t value) { return std::to_string(value); }

std::string hex(std::uint64_t value) {
  // Enough for "0x", the 16 digits of a 64-bit number and the terminating zero, 19 characters in
  // all.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// A header's numbers may add up past 2^64: the end is then held at the top.
std::string pastTheEnd(const std::string& what, std::uint64_t offset, std::uint64_t size,
                       std::uint64_t fileSize) {
  // An unsigned sum that wrapped is smaller than its first term: 0xFFFFFFFFFFFFFFF0 + 0x20 gives
  // 0x10.
  const std::uint64_t end = offset + size < offset ? UINT64_MAX : offset + size;
  return what + " ends at byte " + number(end) + ", past the file's end (" + number(fileSize) +
         " bytes): the file is cut short";
}

// ---- ELF ----

constexpr unsigned kElfClass32 = 1, kElfClass64 = 2;
constexpr unsigned kElfLittle = 1, kElfBig = 2;
constexpr std::uint32_t kProgramLoad = 1;  // PT_LOAD

// Returns the first problem found, or an empty string. `header` must already hold the whole ELF
// header of its class and have its byte order set. The offsets differ because the entry point and
// the two table offsets grow from 4 to 8 bytes each: the first moves the table offset from 28 to
// 32, and all three move the entry size from 42 to 54.
std::string checkElfSegments(const ImageFile& file, const Piece& header, bool wide) {
  const std::uint64_t tableOffset = wide ? header.u64(32) : header.u32(28);
  const std::uint16_t entrySize = header.u16(wide ? 54 : 42);
  const std::uint16_t count = header.u16(wide ? 56 : 44);
  if (count == 0) return "it has no program headers, so nothing of it can be loaded";
  // 56 and 32 are the sizes of a program header in the two classes. This minimum keeps the field
  // reads below inside their entry; larger entries are stepped over by their stated size.
  if (entrySize < (wide ? 56u : 32u)) {
    return "its program headers are " + number(entrySize) + " bytes each, too small to be real";
  }
  const std::uint64_t tableSize = std::uint64_t{entrySize} * count;
  if (!within(tableOffset, tableSize, file.size)) {
    return pastTheEnd("its program header table", tableOffset, tableSize, file.size);
  }
  // Tested before the read, so that a header's numbers cannot ask for a huge buffer: 65535 entries
  // of 56 bytes would be 3,669,960 bytes, over the limit of 1,048,576.
  if (tableSize > kMaxTableBytes) return "its program header table is implausibly large";
  Piece table = readPiece(file, tableOffset, tableSize);
  table.bigEndian = header.bigEndian;
  if (!table.has(0, tableSize)) return "its program header table could not be read";
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint64_t at = std::uint64_t{i} * entrySize;
    if (table.u32(at) != kProgramLoad) continue;
    // The 64-bit layout puts the flags second, which moves the file offset to 8. The size taken is
    // the one in the file, not the one in memory, which may be larger where the loader fills with
    // zeros.
    const std::uint64_t offset = wide ? table.u64(at + 8) : table.u32(at + 4);
    const std::uint64_t size = wide ? table.u64(at + 32) : table.u32(at + 16);
    if (!within(offset, size, file.size)) {
      // The number counts program headers of all types from 0, not just the loadable ones.
      return pastTheEnd("its loadable segment " + number(i), offset, size, file.size);
    }
  }
  return "";
}

ImageHeader readElfHeader(const ImageFile& file, const Piece& prefix) {
  ImageHeader header;
  header.kind.format = ImageFormat::elf;
  if (!prefix.has(0, 16)) {
    header.problem = "the file ends inside its ELF identification";
    return header;
  }
  // The class and the encoding are single bytes, so they can be read before the byte order is
  // known.
  const unsigned elfClass = static_cast<unsigned char>(prefix.bytes[4]);
  const unsigned encoding = static_cast<unsigned char>(prefix.bytes[5]);
  if ((elfClass != kElfClass32 && elfClass != kElfClass64) ||
      (encoding != kElfLittle && encoding != kElfBig)) {
    header.problem = "its ELF class (" + number(elfClass) + ") or data encoding (" +
                     number(encoding) + ") is none that exists";
    return header;
  }
  header.kind.wide = elfClass == kElfClass64;
  header.kind.bigEndian = encoding == kElfBig;
  Piece fields = prefix;
  fields.bigEndian = header.kind.bigEndian;
  const std::uint64_t headerSize = header.kind.wide ? 64 : 52;
  if (!fields.has(0, headerSize)) {
    header.problem = "the file ends inside its ELF header (" + number(fields.bytes.size()) +
                     " of " + number(headerSize) + " bytes)";
    return header;
  }
  header.kind.machine = fields.u16(18);
  // Set before the segments are checked, so a file that is cut short still tells its machine.
  header.machineKnown = true;
  header.problem = checkElfSegments(file, fields, header.kind.wide);
  return header;
}

// ---- PE ----

constexpr std::uint64_t kDosHeaderSize = 0x40;
constexpr std::uint64_t kFileHeaderSize = 24;  // "PE\0\0" and IMAGE_FILE_HEADER
constexpr std::uint64_t kSectionSize = 40;
constexpr std::uint16_t kMagicPe32 = 0x10B, kMagicPe32Plus = 0x20B;
constexpr std::uint32_t kMaxDirectories = 16;

using Section = PeSection;

// What readPeLayout gathers. When header.problem is set, the other fields hold just what was read
// up to that point.
struct PeLayout {
  ImageHeader header;
  std::uint32_t headersSize = 0;
  std::uint32_t importRva = 0;
  std::vector<Section> sections;
  std::vector<PeDirectory> directories;
};

// A name that fills all 8 bytes has no terminating zero: find() then gives npos, and the minimum
// keeps the whole name. Shorter names lose their zero padding.
std::string sectionName(const std::string& bytes) {
  std::string name = bytes.substr(0, 8);
  name.resize(std::min(name.find('\0'), name.size()));
  return name;
}

// The import directory and the sizes the mapping of addresses needs, from
// the optional header; empty when sound.
std::string readOptionalHeader(const Piece& optional, std::uint16_t size, PeLayout& layout) {
  // `size` is what the file header states and `optional` is what was really read; fields must fit
  // in both.
  if (size < 2 || !optional.has(0, 2)) return "it has no optional header";
  const std::uint16_t magic = optional.u16(0);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) {
    return "its optional header's magic number " + hex(magic) + " is none that exists";
  }
  layout.header.kind.wide = magic == kMagicPe32Plus;
  // The PE32+ header is 16 bytes longer up to here, as the four stack and heap sizes take 8 bytes
  // each instead of 4.
  const std::uint64_t countAt = layout.header.kind.wide ? 108 : 92;
  const std::uint64_t directoriesAt = countAt + 4;
  if (size < countAt + 4 || !optional.has(0, countAt + 4)) {
    return "its optional header is cut short (" + number(size) + " bytes)";
  }
  layout.headersSize = optional.u32(60);
  const std::uint32_t directories = optional.u32(countAt);
  const std::uint64_t importAt = directoriesAt + 8;  // the second directory
  // Without an import directory importRva stays 0, which readPeImports takes as "imports nothing",
  // not as a problem.
  if (directories >= 2 && size >= importAt + 8 && optional.has(importAt, 8)) {
    layout.importRva = optional.u32(importAt);
  }
  // The stated count is capped at 16, and the loop ends at the first entry that does not fit, so
  // an entry's place in the vector is its directory index. In a PE32+ header of 240 bytes the
  // entries start at 112, and all 16 fit: 112 + 16 * 8 = 240.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(directories, kMaxDirectories); ++i) {
    const std::uint64_t at = directoriesAt + 8 * i;
    if (size < at + 8 || !optional.has(at, 8)) break;
    layout.directories.push_back({optional.u32(at), optional.u32(at + 4)});
  }
  return "";
}

std::string readSections(const ImageFile& file, std::uint64_t tableOffset, std::uint16_t count,
                         PeLayout& layout) {
  // The count has 16 bits, so the table is at most 65535 * 40 = 2,621,400 bytes.
  const std::uint64_t tableSize = kSectionSize * count;
  if (!within(tableOffset, tableSize, file.size)) {
    return pastTheEnd("its section table", tableOffset, tableSize, file.size);
  }
  const Piece table = readPiece(file, tableOffset, tableSize);
  if (!table.has(0, tableSize)) return "its section table could not be read";
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint64_t at = kSectionSize * i;
    // The virtual address, at 12, goes in before the virtual size, at 8: the fields follow the
    // order of PeSection, not that of the file.
    Section section{sectionName(table.bytes.substr(at, 8)), table.u32(at + 12), table.u32(at + 8),
                    table.u32(at + 16), table.u32(at + 20)};
    // A section without bytes in the file, such as uninitialised data, may carry an offset that
    // means nothing, so it is not checked.
    if (section.rawSize != 0 && !within(section.rawOffset, section.rawSize, file.size)) {
      return pastTheEnd("its section \"" + section.name + "\"", section.rawOffset, section.rawSize,
                        file.size);
    }
    layout.sections.push_back(section);
  }
  return "";
}

// Follows the chain of headers: the DOS header gives the place of the PE header, the optional
// header comes right after that, and the section table begins where the optional header's stated
// size ends. Each step needs the one before it, so the first failure returns.
PeLayout readPeLayout(const ImageFile& file, const Piece& prefix) {
  PeLayout layout;
  ImageHeader& header = layout.header;
  header.kind.format = ImageFormat::pe;
  if (!prefix.has(0, kDosHeaderSize)) {
    header.problem = "the file ends inside its DOS header";
    return layout;
  }
  const std::uint32_t peOffset = prefix.u32(0x3C);
  if (!within(peOffset, kFileHeaderSize, file.size)) {
    header.problem = pastTheEnd("its PE header", peOffset, kFileHeaderSize, file.size);
    return layout;
  }
  // Read by itself, since the PE header may lie beyond the prefix.
  const Piece peHeader = readPiece(file, peOffset, kFileHeaderSize);
  if (!peHeader.has(0, kFileHeaderSize)) {
    header.problem = "its PE header could not be read";
    return layout;
  }
  // The length is given because the signature contains zeros, at which a plain literal would end.
  if (peHeader.bytes.compare(0, 4, std::string("PE\0\0", 4)) != 0) {
    header.kind.format = ImageFormat::other;
    header.problem = "it starts like a DOS program but has no PE header";
    return layout;
  }
  header.kind.machine = peHeader.u16(4);
  header.machineKnown = true;
  const std::uint16_t sectionCount = peHeader.u16(6);
  const std::uint16_t optionalSize = peHeader.u16(20);
  const std::uint64_t optionalOffset = std::uint64_t{peOffset} + kFileHeaderSize;
  if (!within(optionalOffset, optionalSize, file.size)) {
    header.problem = pastTheEnd("its optional header", optionalOffset, optionalSize, file.size);
    return layout;
  }
  header.problem =
      readOptionalHeader(readPiece(file, optionalOffset, optionalSize), optionalSize, layout);
  if (header.problem.empty()) {
    header.problem = readSections(file, optionalOffset + optionalSize, sectionCount, layout);
  }
  return layout;
}

// Where an address of the loaded image comes from in the file; false when
// the file holds no bytes for it.
bool fileOffset(const std::vector<Section>& sections, std::uint32_t headersSize, std::uint32_t rva,
                std::uint64_t& offset) {
  for (const Section& section : sections) {
    // Either size may be the larger. For a section at 0x2000 with virtual size 0x1800, raw size
    // 0x600 and raw offset 0x400, address 0x2010 maps to 0x410, while 0x2700 is inside the section
    // but past its raw bytes and so has no place in the file.
    const std::uint32_t span = std::max(section.virtualSize, section.rawSize);
    // Comparing the difference, after the check against the start, avoids adding address and span,
    // which could overflow 32 bits.
    if (rva < section.virtualAddress || rva - section.virtualAddress >= span) continue;
    if (rva - section.virtualAddress >= section.rawSize) return false;  // zero-filled
    offset = std::uint64_t{section.rawOffset} + (rva - section.virtualAddress);
    return true;
  }
  // The headers are mapped from the start of the file, so there an address equals its file offset.
  if (rva < headersSize) {
    offset = rva;
    return true;
  }
  return false;
}

bool fileOffset(const PeLayout& layout, std::uint32_t rva, std::uint64_t& offset) {
  return fileOffset(layout.sections, layout.headersSize, rva, offset);
}

constexpr std::uint64_t kDescriptorSize = 20;  // IMAGE_IMPORT_DESCRIPTOR
constexpr std::size_t kDescriptorsPerRead = 64;

// Adds one name to the list, or sets the list's problem and returns false, which ends the caller's
// walk.
bool readImportName(const ImageFile& file, const PeLayout& layout, std::uint32_t rva,
                    ImportList& list) {
  std::uint64_t offset = 0;
  if (!fileOffset(layout, rva, offset)) {
    list.problem = "an imported library's name lies outside the file's sections";
    return false;
  }
  const Piece name = readPiece(file, offset, kMaxNameLength);
  const std::size_t end = name.bytes.find('\0');
  if (end == std::string::npos || end == 0) {
    list.problem = "an imported library's name is empty or not terminated";
    return false;
  }
  list.names.push_back(name.bytes.substr(0, end));
  return true;
}

}  // namespace

ImageHeader readImageHeader(const ImageFile& file) {
  // An empty file is a format of its own, not a problem.
  if (file.size == 0) return {{ImageFormat::empty}, false, ""};
  const Piece prefix = readPiece(file, 0, kPrefixSize);
  // The literal is split because a hex escape takes all the hex digits that follow it: the E of
  // "ELF" would otherwise become part of the number.
  if (prefix.bytes.compare(0, 4,
                           "\x7F"
                           "ELF") == 0)
    return readElfHeader(file, prefix);
  if (prefix.bytes.compare(0, 2, "MZ") == 0) return readPeLayout(file, prefix).header;
  ImageHeader header;
  // A file that gave bytes but matches neither signature keeps the default header and has no
  // problem text.
  if (prefix.bytes.empty()) header.problem = "it could not be read";
  return header;
}

PeMap readPeMap(const ImageFile& file) {
  PeLayout layout = readPeLayout(file, readPiece(file, 0, kPrefixSize));
  PeMap map;
  // A layout with a problem is not passed on in part: the map then carries just the problem.
  if (layout.header.kind.format != ImageFormat::pe || !layout.header.problem.empty()) {
    map.problem = layout.header.problem.empty() ? "it is no PE image" : layout.header.problem;
    return map;
  }
  map.wide = layout.header.kind.wide;
  map.headersSize = layout.headersSize;
  map.directories = std::move(layout.directories);
  map.sections = std::move(layout.sections);
  return map;
}

bool PeMap::fileOffset(std::uint32_t rva, std::uint64_t& offset) const {
  // The qualified name is needed, because inside the member function the member's own name hides
  // the free one.
  return census::fileOffset(sections, headersSize, rva, offset);
}

PeDirectory PeMap::directory(std::size_t index) const {
  // An index past the directories read gives a default PeDirectory, so callers need not check the
  // count.
  return index < directories.size() ? directories[index] : PeDirectory{};
}

// Names read before a problem stay in the list beside it, so a list with a problem may still be
// partly filled.
ImportList readPeImports(const ImageFile& file) {
  ImportList list;
  const PeLayout layout = readPeLayout(file, readPiece(file, 0, kPrefixSize));
  if (layout.header.kind.format != ImageFormat::pe || !layout.header.problem.empty()) {
    list.problem = layout.header.problem.empty() ? "it is no PE image" : layout.header.problem;
    return list;
  }
  if (layout.importRva == 0) return list;
  std::uint64_t tableOffset = 0;
  if (!fileOffset(layout, layout.importRva, tableOffset)) {
    list.problem = "its import table lies outside the file's sections";
    return list;
  }
  Piece chunk;
  for (std::size_t i = 0; i < kMaxImports; ++i) {
    const std::uint64_t at = (i % kDescriptorsPerRead) * kDescriptorSize;
    // Descriptors are read 64 at a time, 1280 bytes. At i = 64 `at` is back to 0 and the next
    // chunk is read from tableOffset + 1280; at i = 65 `at` is 20.
    if (i % kDescriptorsPerRead == 0) {
      chunk =
          readPiece(file, tableOffset + i * kDescriptorSize, kDescriptorsPerRead * kDescriptorSize);
    }
    // Only the current descriptor must be present: a chunk shortened by the file's end is fine if
    // the closing zero entry comes before the cut.
    if (!chunk.has(at, kDescriptorSize)) {
      list.problem = "its import table runs past the file's end";
      return list;
    }
    const std::uint32_t nameRva = chunk.u32(at + 12);
    if (nameRva == 0) return list;  // the zero entry that ends the table
    if (!readImportName(file, layout, nameRva, list)) return list;
  }
  list.problem = "its import table names more than " + number(kMaxImports) + " libraries";
  return list;
}

namespace {

std::string peMachineName(std::uint16_t machine) {
  switch (machine) {
    case 0x14C:
      return "32-bit x86";
    case 0x8664:
      return "64-bit x86 (x64)";
    case 0xAA64:
      return "ARM64";
    case 0x1C0:
      return "32-bit ARM";
    case 0x1C4:
      return "32-bit ARM (Thumb-2)";
    case 0x200:
      return "Itanium";
    case 0xA641:
      return "ARM64EC";
  }
  // An unlisted machine is shown by its number, in hexadecimal here and in decimal for ELF.
  return "machine " + hex(machine);
}

std::string elfMachineName(std::uint16_t machine, bool wide) {
  const std::string bits = wide ? "64-bit " : "32-bit ";
  switch (machine) {
    case 3:
      return "32-bit x86";
    case 62:
      // One machine number serves both pointer sizes here, so the class decides between x86-64 and
      // x32; 183 works the same way.
      return wide ? "64-bit x86 (x86-64)" : "x32 (x86-64 with 32-bit pointers)";
    case 183:
      return wide ? "64-bit ARM (AArch64)" : "AArch64 with 32-bit pointers (ILP32)";
    case 40:
      return "32-bit ARM";
    case 8:
      return bits + "MIPS";
    case 20:
      return "32-bit PowerPC";
    case 21:
      return "64-bit PowerPC";
    case 22:
      return "IBM S/390";
    case 243:
      return bits + "RISC-V";
    case 258:
      return bits + "LoongArch";
    case 2:
      return "32-bit SPARC";
    case 43:
      return "64-bit SPARC";
  }
  return bits + "machine " + number(machine);
}

// "an" before a vowel's sound: the names here start with a vowel letter, or
// with "x" said "ex" (x32, x86).
std::string withArticle(const std::string& words) {
  const bool vowel =
      !words.empty() && std::string("AEIOUaeioux").find(words[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + words;
}

}  // namespace

std::string machineName(const ImageKind& kind) {
  return kind.format == ImageFormat::pe ? peMachineName(kind.machine)
                                        : elfMachineName(kind.machine, kind.wide);
}

// The machine number alone is not enough: x86-64 and x32 share 62, and MIPS has one number for
// both byte orders.
bool sameArchitecture(const ImageKind& kind, const ImageKind& native) {
  return kind.format == native.format && kind.machine == native.machine &&
         kind.wide == native.wide && kind.bigEndian == native.bigEndian;
}

std::string describeImage(const ImageKind& kind, const ImageKind& native) {
  const std::string machine = machineName(kind);
  // For another file format the format is the news, so these phrases bring their own article and
  // skip the details below.
  if (kind.format != native.format) {
    return kind.format == ImageFormat::pe
               ? "a Windows (PE) module for " + machine
               : "an ELF module for " + machine + ", made for Linux or another Unix-like system";
  }
  std::string words = machine;
  // The header's width is added only where the machine is the same; otherwise the machine's name
  // already shows the difference.
  if (kind.format == ImageFormat::pe && kind.wide != native.wide &&
      kind.machine == native.machine) {
    words += kind.wide ? " with a 64-bit (PE32+) header" : " with a 32-bit (PE32) header";
  }
  // Byte order is named only when it differs: a big-endian 64-bit MIPS file on x86-64 gives "a
  // 64-bit MIPS big-endian module".
  if (kind.bigEndian != native.bigEndian)
    words += kind.bigEndian ? " big-endian" : " little-endian";
  return withArticle(words + " module");
}

}  // namespace census
