#include "census/diagnosis/missing_library.h"

#include <deque>
#include <set>

#include "census/diagnosis/library_names.h"
#include "census/diagnosis/module_image.h"

namespace census {
namespace {

// A module tree larger than this is taken to lie, not walked to its end.
constexpr std::size_t kMaxLibrariesRead = 256;

// A name from an import table names a file in a folder, never a path
// elsewhere: one with a separator is not looked up.
bool plainName(const std::string& name) { return name.find_first_of("\\/") == std::string::npos; }

}  // namespace

MissingLibraries findMissingLibraries(const platform::NativeString& moduleFile,
                                      LibrarySearch& search,
                                      const std::function<bool(const std::string&)>& elsewhere) {
  MissingLibraries found;
  std::set<std::string> seen{upperAscii(search.nameInFolder(moduleFile))};
  std::deque<platform::NativeString> toRead{moduleFile};
  for (std::size_t read = 0; !toRead.empty() && read < kMaxLibrariesRead; ++read) {
    if (!search.goOn(found.libraries.size())) break;
    const platform::NativeString file = toRead.front();
    toRead.pop_front();
    const ImportList imports = readImageTable<ImportList>(file, readPeImports);
    if (!imports.problem.empty() && found.unreadableFile.empty()) {
      found.unreadableFile = search.nameInFolder(file);
      found.unreadableProblem = imports.problem;
    }
    for (const std::string& name : imports.names) {
      if (isApiSet(name) || !plainName(name) || seen.count(upperAscii(name))) continue;
      if (!search.goOn(found.libraries.size())) break;
      const LibraryPlace place = search.locate(name);
      if (!place.known) break;
      seen.insert(upperAscii(name));
      if (place.beside) {
        toRead.push_back(place.file);
      } else if (place.file.empty() && !(elsewhere && elsewhere(name))) {
        found.libraries.push_back({name, search.nameInFolder(file)});
      }
    }
  }
  if (!toRead.empty()) {
    search.stop("after reading " + std::to_string(kMaxLibrariesRead) + " of its libraries");
  }
  return found;
}

}  // namespace census
