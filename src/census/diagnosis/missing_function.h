// What a Windows module's libraries lack beyond being present: the functions
// it and the libraries beside it import by name that the library the loader
// would find does not export (error 127, the usual face of an out-of-date
// msvcp140.dll), and the delay-loaded libraries and functions that are
// missing (0xC06D007E, 0xC06D007F). Read from disk, never loaded, within
// the bounds of library_search.h.
#pragma once

#include <string>
#include <vector>

#include "census/diagnosis/missing_library.h"
#include "platform/platform.h"

namespace census {

struct MissingFunction {
  std::string library;      // as the import table spells it
  std::string libraryFile;  // the file the loader would take, UTF-8
  std::string function;
  std::string neededBy;  // the file name of the module or library that imports it
};

// The statically imported functions missing from the libraries the module,
// and the libraries beside it, would be given, while `search` goes on.
std::vector<MissingFunction> findMissingFunctions(const platform::NativeString& moduleFile,
                                                  LibrarySearch& search);

// The delay-loaded libraries of the module and of the libraries beside it
// that are nowhere, and the delay-loaded functions missing from those that
// are there.
struct DelayLoadProblems {
  std::vector<MissingLibrary> libraries;
  std::vector<MissingFunction> functions;
};
DelayLoadProblems findDelayLoadProblems(const platform::NativeString& moduleFile,
                                        LibrarySearch& search);

}  // namespace census
