// Which libraries a Windows module needs that are nowhere the loader looks:
// its import table, and those of the libraries found beside it, read from
// disk and never loaded, within the bounds of library_search.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "census/diagnosis/library_search.h"
#include "platform/platform.h"

namespace census {

struct MissingLibrary {
  std::string name;      // as the import table spells it
  std::string neededBy;  // the file name of the module or library that imports it
};

struct MissingLibraries {
  std::vector<MissingLibrary> libraries;
  // The first file whose import table could not be read in full, and why:
  // what it imports past that point was not looked for.
  std::string unreadableFile;
  std::string unreadableProblem;
};

// Each library that the module, or a library found beside it (to the depth
// of 256 libraries read), imports and that `search` finds neither beside the module nor in its
// folders, while it goes on (its stopped() says when it did not). API-set names (api-ms-*,
// ext-ms-*) are the system's own and count as present, as do those `elsewhere` accepts (a
// side-by-side assembly's, which live in no folder).
MissingLibraries findMissingLibraries(
    const platform::NativeString& moduleFile, LibrarySearch& search,
    const std::function<bool(const std::string&)>& elsewhere = {});

}  // namespace census
