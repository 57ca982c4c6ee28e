/*
 * Checks the reading of PE and ELF headers and of PE import tables, using small images that
 * image_builder makes in memory. A test builds a sound image, often overwrites a few bytes at a
 * known offset, and hands it to the reader through MemoryFile, which serves byte ranges as a file
 * would. Damage must come back as text in the problem field, next to whatever format was
 * recognised. The last tests bound how much is read and run the readers over cut and randomly
 * changed images.
 */
#include "census/diagnosis/module_image.h"

#include <gtest/gtest.h>

#include <random>

#include "image_builder.h"

namespace {

using census::ImageFile;
using census::ImageFormat;
using census::ImageKind;

// A file held in memory; `bytesRead` counts what the reader asked for.
struct MemoryFile {
  std::string bytes;
  std::uint64_t bytesRead = 0;

  // The returned object holds a pointer to this MemoryFile, which therefore has to outlive it. Its
  // size is copied at the call, so a test can change it without touching the bytes.
  ImageFile file() {
    return {[this](std::uint64_t offset, std::size_t size) {
              // substr throws when the offset is past the end, so such a read gives an empty
              // string instead. A read that only overlaps the end is shortened: 100 bytes asked
              // for at 1000 of 1024 return 24, and bytesRead grows by 24.
              if (offset >= bytes.size()) return std::string();
              const std::string piece = bytes.substr(offset, size);
              bytesRead += piece.size();
              return piece;
            },
            bytes.size()};
  }
};

census::ImageHeader header(const std::string& bytes) {
  MemoryFile memory{bytes};
  return census::readImageHeader(memory.file());
}

census::ImportList imports(const std::string& bytes) {
  MemoryFile memory{bytes};
  return census::readPeImports(memory.file());
}

// PE and ELF number machines separately: 64-bit x86 is 0x8664 in one and 62 in the other, so a
// machine number means nothing without its format.
const ImageKind kWindowsX64{ImageFormat::pe, 0x8664, true, false};
const ImageKind kLinuxX64{ImageFormat::elf, 62, true, false};

TEST(ModuleImage, SaysWhatEachImageIsInWords) {
  struct Case {
    std::string bytes;
    ImageKind native;
    bool same;
    std::string words;
  };
  // The wording depends on the native kind as well as the image: elf(62) is called an ELF module
  // made for another system against Windows, but simply a 64-bit x86 module against Linux. The
  // machine number alone does not settle a match either, since elf(62, false) and the big-endian
  // elf(62) are both foreign to x64 Linux.
  const Case cases[] = {
      {image_builder::pe(0x8664, {}), kWindowsX64, true, "a 64-bit x86 (x64) module"},
      {image_builder::pe(0x14C, {}, false), kWindowsX64, false, "a 32-bit x86 module"},
      {image_builder::pe(0xAA64, {}), kWindowsX64, false, "an ARM64 module"},
      {image_builder::pe(0x1234, {}), kWindowsX64, false, "a machine 0x1234 module"},
      // x64's machine with a 32-bit optional header: no image Windows takes.
      {image_builder::pe(0x8664, {}, false), kWindowsX64, false,
       "a 64-bit x86 (x64) with a 32-bit (PE32) header module"},
      {image_builder::elf(62), kWindowsX64, false,
       "an ELF module for 64-bit x86 (x86-64), made for Linux or another Unix-like system"},
      {image_builder::elf(62), kLinuxX64, true, "a 64-bit x86 (x86-64) module"},
      {image_builder::elf(183), kLinuxX64, false, "a 64-bit ARM (AArch64) module"},
      {image_builder::elf(3, false), kLinuxX64, false, "a 32-bit x86 module"},
      {image_builder::elf(62, false), kLinuxX64, false,
       "an x32 (x86-64 with 32-bit pointers) module"},
      {image_builder::elf(21, true, true), kLinuxX64, false, "a 64-bit PowerPC big-endian module"},
      {image_builder::elf(62, true, true), kLinuxX64, false,
       "a 64-bit x86 (x86-64) big-endian module"},
      {image_builder::pe(0x14C, {}, false), kLinuxX64, false,
       "a Windows (PE) module for 32-bit x86"},
  };
  for (const Case& c : cases) {
    const census::ImageHeader read = header(c.bytes);
    SCOPED_TRACE(c.words);
    EXPECT_EQ(read.problem, "");
    // A failure here ends the whole test, not just this row, because the kind compared below means
    // little without a known machine.
    ASSERT_TRUE(read.machineKnown);
    EXPECT_EQ(census::sameArchitecture(read.kind, c.native), c.same);
    EXPECT_EQ(census::describeImage(read.kind, c.native), c.words);
  }
}

TEST(ModuleImage, TellsFilesThatAreNoImageFromCutOrLyingOnes) {
  std::string hugePeOffset = image_builder::pe(0x8664, {});
  // 0x3C holds the offset of the PE header. Adding the 24 bytes of signature and file header to
  // 0xFFFFFFF0 in 32 bits would wrap to 8 and seem to lie inside the file.
  image_builder::put(hugePeOffset, 0x3C, 0xFFFFFFF0, 4);
  std::string noProgramHeaders = image_builder::elf(62);
  image_builder::put(noProgramHeaders, 56, 0, 2);
  std::string farProgramHeaders = image_builder::elf(62);
  // Offset 32 holds the 64-bit position of the program header table. Its end would overflow, so
  // the message is expected to show the largest 64-bit value instead of a small wrapped one.
  image_builder::put(farProgramHeaders, 32, 0xFFFFFFFFFFFFFFF0u, 8);
  std::string badMagic = image_builder::pe(0x8664, {});
  image_builder::put(badMagic, 0x40 + 24, 0x30B, 2);
  std::string badClass = image_builder::elf(62);
  badClass[4] = 7;
  struct Case {
    std::string name;
    std::string bytes;
    ImageFormat format;
    std::string problem;  // a part of it; empty: none at all
  };
  // "MZ" alone does not make a file PE: the DOS program's offset leads to x bytes, so it is other,
  // while a file cut before that offset stays PE with a problem. The ELF literal is split because
  // \x7F would otherwise swallow the E as a hex digit.
  const Case cases[] = {
      {"empty", "", ImageFormat::empty, ""},
      {"text", "not a module\n", ImageFormat::other, ""},
      {"DOS program",
       "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) + std::string(64, 'x'),
       ImageFormat::other, "no PE header"},
      {"cut in the DOS header", "MZ\x90", ImageFormat::pe, "ends inside its DOS header"},
      {"PE header past the end", hugePeOffset, ImageFormat::pe, "its PE header ends at byte"},
      {"unknown optional header", badMagic, ImageFormat::pe, "magic number 0x30B"},
      {"PE cut in its section", image_builder::pe(0x8664, {"a.dll"}).substr(0, 0x300),
       ImageFormat::pe,
       "its section \".idata\" ends at byte 1024, past the file's end (768 bytes)"},
      {"cut in the ELF identification",
       "\x7F"
       "ELF\x02",
       ImageFormat::elf, "identification"},
      {"cut in the ELF header", image_builder::elf(62).substr(0, 40), ImageFormat::elf,
       "ends inside its ELF header (40 of 64 bytes)"},
      {"no ELF class", badClass, ImageFormat::elf, "ELF class (7)"},
      {"no program headers", noProgramHeaders, ImageFormat::elf, "no program headers"},
      {"program headers far away", farProgramHeaders, ImageFormat::elf,
       "its program header table ends at byte 18446744073709551615, past the file's end"},
      {"ELF cut in its segment", image_builder::elf(62).substr(0, 300), ImageFormat::elf,
       "its loadable segment 0 ends at byte 512, past the file's end (300 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const census::ImageHeader read = header(c.bytes);
    EXPECT_EQ(read.kind.format, c.format);
    // An empty string would be found in any problem text, so rows expecting none need an exact
    // comparison.
    if (c.problem.empty()) {
      EXPECT_EQ(read.problem, "");
    } else {
      EXPECT_NE(read.problem.find(c.problem), std::string::npos) << read.problem;
    }
  }
}

TEST(ModuleImage, ListsTheLibrariesAPeImageImports) {
  EXPECT_EQ(
      imports(image_builder::pe(0x8664, {"KERNEL32.dll", "fake_dependency.dll", "x.dll"})).names,
      (std::vector<std::string>{"KERNEL32.dll", "fake_dependency.dll", "x.dll"}));
  // No imports is a sound answer, with an empty list and no problem; an ELF file given to the same
  // reader is a problem.
  const census::ImportList none = imports(image_builder::pe(0x8664, {}));
  EXPECT_TRUE(none.names.empty());
  EXPECT_EQ(none.problem, "");
  EXPECT_EQ(imports(image_builder::pe(0x14C, {"a.dll"}, false)).names,
            std::vector<std::string>{"a.dll"});
  EXPECT_NE(imports(image_builder::elf(62)).problem, "");
}

TEST(ModuleImage, AnImportTableThatLiesIsAProblemNotAList) {
  // The directory points at an address no section holds.
  std::string outside = image_builder::pe(0x8664, {"a.dll"});
  // The optional header starts at 0x40 + 24. In its 64-bit form the data directories begin 112
  // bytes in, and the import entry is the second, 8 bytes further.
  image_builder::put(outside, 0x40 + 24 + 112 + 8, 0x90000, 4);
  EXPECT_NE(imports(outside).problem.find("outside the file's sections"), std::string::npos);
  // A name that runs to the section's end with no terminator.
  std::string unterminated = image_builder::pe(0x8664, {"a.dll"});
  // The section's bytes start at 0x200 with two 20-byte import descriptors, one for a.dll and one
  // of zeros to end the list, so the name follows at 40.
  const std::size_t nameAt = 0x200 + 40;
  unterminated.replace(nameAt, unterminated.size() - nameAt,
                       std::string(unterminated.size() - nameAt, 'n'));
  EXPECT_NE(imports(unterminated).problem.find("not terminated"), std::string::npos);
  // A name address past the end of the section's bytes.
  std::string pastData = image_builder::pe(0x8664, {"a.dll"});
  // Byte 12 of an import descriptor holds the address of the library's name.
  image_builder::put(pastData, 0x200 + 12, 0x1000 + 0x100000, 4);
  EXPECT_NE(imports(pastData).problem, "");
}

// A module of a gigabyte is read in a few small pieces, never whole.
TEST(ModuleImage, ReadsOnlyTheHeadersOfAHugeFile) {
  for (std::string image : {image_builder::pe(0x8664, {"a.dll"}), image_builder::elf(62)}) {
    MemoryFile memory{image};
    ImageFile file = memory.file();
    file.size = std::uint64_t{1} << 30;  // the rest reads as nothing
    census::readImageHeader(file);
    census::readPeImports(file);
    EXPECT_LT(memory.bytesRead, 32u * 1024);
  }
}

// Every cut of a sound image is a finding, and no cut or changed byte makes
// the reader step outside what it was given (the sanitizer build checks).
TEST(ModuleImage, SurvivesCutAndMutatedHeaders) {
  const std::string images[] = {image_builder::pe(0x8664, {"KERNEL32.dll", "b.dll"}),
                                image_builder::pe(0x14C, {"a.dll"}, false), image_builder::elf(62),
                                image_builder::elf(3, false), image_builder::elf(21, true, true)};
  for (const std::string& image : images) {
    EXPECT_EQ(header(image).problem, "");
    for (std::size_t length = 0; length < image.size(); ++length) {
      const census::ImageHeader cut = header(image.substr(0, length));
      // A very short cut can lose the signature itself, so an empty or other format counts as a
      // finding too.
      EXPECT_TRUE(cut.kind.format == ImageFormat::empty || cut.kind.format == ImageFormat::other ||
                  !cut.problem.empty())
          << "cut at " << length;
      imports(image.substr(0, length));
    }
  }
  // The fixed seed gives the same mutations on every run, so a failure can be repeated.
  std::mt19937 random(20261214);
  for (const std::string& image : images) {
    for (int round = 0; round < 3000; ++round) {
      std::string mutated = image;
      const int changes = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < changes; ++i) {
        // Mostly the headers, where the offsets and counts are.
        const std::size_t at = random() % 4 ? random() % std::min<std::size_t>(0x240, image.size())
                                            : random() % image.size();
        // One change in four writes 0xFF or 0, which pushes counts and offsets to their extremes.
        mutated[at] = static_cast<char>(random() % 4 ? random() : (random() % 2 ? 0xFF : 0));
      }
      // The remainder is always below the current size, so this truly shortens the image, at times
      // to nothing.
      if (random() % 4 == 0) mutated.resize(random() % mutated.size());
      // Results are ignored, since a changed image may still be sound; what counts is that both
      // readers return.
      header(mutated);
      imports(mutated);
    }
  }
}

}  // namespace
