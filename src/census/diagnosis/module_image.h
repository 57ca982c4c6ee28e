// What a module file is, read from its headers and never run: a PE (Windows)
// or ELF (Linux and other Unix-like systems) image, for which machine, and
// which libraries a PE image imports. Pure logic over a reader of bytes at
// offsets, so only the pieces needed are read, and a header that is cut
// short or lies is a finding, never a read past what the file holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace census {

// Up to `size` bytes at `offset`: fewer at the file's end, none past it or
// when the file cannot be read.
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t size)>;

struct ImageFile {
  ReadAt read;
  std::uint64_t size = 0;
};

enum class ImageFormat { empty, other, pe, elf };

// The kind of image a system's loader takes.
struct ImageKind {
  ImageFormat format = ImageFormat::other;
  std::uint16_t machine = 0;  // PE: the file header's Machine; ELF: e_machine
  bool wide = true;           // 64-bit: PE32+, ELFCLASS64
  bool bigEndian = false;     // ELF only
};

struct ImageHeader {
  ImageKind kind;
  bool machineKnown = false;  // the header reached as far as the machine
  // Empty for a sound header, else what is wrong with it: cut short, or
  // naming places that are not in the file. A loader refuses such a file.
  std::string problem;
};

ImageHeader readImageHeader(const ImageFile& file);

// What the image is, in words: "a 32-bit x86 module", "a 64-bit ARM
// (AArch64) module", with the system when it differs from `native`'s
// ("a Windows (PE) module").
std::string describeImage(const ImageKind& kind, const ImageKind& native);

// The machine alone: "32-bit x86", "64-bit ARM (AArch64)".
std::string machineName(const ImageKind& kind);

// Whether a loader that takes `native` images can take this one.
bool sameArchitecture(const ImageKind& kind, const ImageKind& native);

// The libraries a PE image imports, as its import table names them, in its
// order; `problem` says why the list may be incomplete.
struct ImportList {
  std::vector<std::string> names;
  std::string problem;
};
ImportList readPeImports(const ImageFile& file);

// What the readers of a PE image's other tables (pe_tables.h) start from:
// its data directories and where each address of the loaded image lies in
// the file.
struct PeDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};
struct PeSection {
  std::string name;
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawOffset = 0;
};
struct PeMap {
  std::string problem;  // empty for a sound image; nothing else is set otherwise
  bool wide = true;
  std::uint32_t headersSize = 0;
  std::vector<PeDirectory> directories;
  std::vector<PeSection> sections;

  // False when the file holds no bytes for the address.
  bool fileOffset(std::uint32_t rva, std::uint64_t& offset) const;
  // A zero directory when the image has fewer.
  PeDirectory directory(std::size_t index) const;
};
PeMap readPeMap(const ImageFile& file);

}  // namespace census
