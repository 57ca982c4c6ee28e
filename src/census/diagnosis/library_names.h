// Library names as a Windows loader compares them (ASCII case folded), the
// system's API-set names, whether a name found in a table is a file, and one
// table of a module's file read without loading it. Shared by the readers of
// import, delay-import and manifest tables.
#pragma once

#include <string>

#include "census/diagnosis/module_image.h"
#include "platform/files.h"
#include "platform/module_files.h"
#include "platform/platform.h"

namespace census {

inline std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

inline std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// api-ms-* and ext-ms-* are the system's own: they count as present.
inline bool isApiSet(const std::string& name) {
  const std::string upper = upperAscii(name);
  return upper.rfind("API-MS-", 0) == 0 || upper.rfind("EXT-MS-", 0) == 0;
}

inline bool isFile(const platform::NativeString& path) {
  platform::FileStatus status;
  return platform::fileStatus(path, status) && !status.directory;
}

// Reads one table of a file through `reader`; an unreadable file gives none.
template <typename Table, typename Reader>
Table readImageTable(const platform::NativeString& file, Reader reader) {
  platform::FilePieces pieces;
  std::string error;
  if (!pieces.open(file, error)) return {};
  const ImageFile image{
      [&](std::uint64_t offset, std::size_t size) { return pieces.read(offset, size); },
      pieces.size()};
  return reader(image);
}

}  // namespace census
