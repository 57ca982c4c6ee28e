// Which libraries a Windows module needs that are nowhere the loader looks:
// its import table, and those of the libraries found beside it, read from
// disk and never loaded.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace census {

struct MissingLibrary {
  std::string name;      // as the import table spells it
  std::string neededBy;  // the file name of the module or library that imports it
};

// Each library that the module, or a library found beside it (at any depth),
// imports and that is found neither beside the module nor in
// `searchFolders`. API-set names (api-ms-*, ext-ms-*) are the system's own
// and count as present.
std::vector<MissingLibrary> findMissingLibraries(
    const platform::NativeString& moduleFile,
    const std::vector<platform::NativeString>& searchFolders);

}  // namespace census
