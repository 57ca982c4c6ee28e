// Reading a module's files without loading it, for the load diagnosis: the
// kind of image this system's loader takes, files read in pieces, and the
// folders the loader searches. The build links module_files_posix.cpp or
// module_files_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// The images this platform's loader takes: PE (Windows) or ELF, the
// machine number its headers give, whether 64-bit, the byte order.
struct NativeImage {
  bool pe = false;
  std::uint16_t machine = 0;
  bool wide = true;
  bool bigEndian = false;
};
extern const NativeImage kNativeImage;

// A regular file read in pieces at given offsets; closed when destroyed.
class FilePieces {
 public:
  FilePieces() = default;
  ~FilePieces();
  FilePieces(const FilePieces&) = delete;
  FilePieces& operator=(const FilePieces&) = delete;

  // False, with the reason, for what cannot be opened or is no regular file
  // (a pipe or a device could be read forever).
  bool open(const NativeString& path, std::string& error);
  std::uint64_t size() const { return size_; }
  // Up to `size` bytes at `offset`: fewer at the end, none past it or on an error.
  std::string read(std::uint64_t offset, std::size_t size) const;

 private:
  std::intptr_t handle_ = -1;  // the platform's descriptor or handle
  std::uint64_t size_ = 0;
};

// The folders the system's loader searches for a module's libraries after
// the module's own folder, in its order: on Windows the system folder, the
// Windows folder and those on PATH; elsewhere none (the loader names what it
// missed itself).
std::vector<NativeString> librarySearchFolders();

}  // namespace platform
