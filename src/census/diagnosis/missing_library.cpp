#include "census/diagnosis/missing_library.h"

#include <deque>
#include <set>

#include "census/diagnosis/library_names.h"
#include "census/diagnosis/module_image.h"
#include "platform/files.h"
#include "platform/module_files.h"

namespace census {
namespace {

// A module tree larger than this is taken to lie, not walked to its end.
constexpr std::size_t kMaxLibrariesRead = 256;

// A name from an import table names a file in a folder, never a path
// elsewhere: one with a separator is not looked up.
bool plainName(const platform::NativeString& name) {
  return !name.empty() &&
         name.find_first_of(platform::kBundleLayout.separators) == platform::NativeString::npos;
}

std::vector<std::string> importsOf(const platform::NativeString& file) {
  return readImageTable<ImportList>(file, readPeImports).names;
}

}  // namespace

std::vector<MissingLibrary> findMissingLibraries(
    const platform::NativeString& moduleFile,
    const std::vector<platform::NativeString>& searchFolders) {
  const std::size_t cut = moduleFile.find_last_of(platform::kBundleLayout.separators);
  const platform::NativeString folder = cut == platform::NativeString::npos
                                            ? platform::NativeString()
                                            : moduleFile.substr(0, cut + 1);

  std::vector<MissingLibrary> missing;
  std::set<std::string> seen;  // upper-cased names, as the loader compares them
  std::deque<platform::NativeString> toRead{moduleFile};
  seen.insert(upperAscii(platform::toUtf8(moduleFile.substr(folder.size()))));
  for (std::size_t read = 0; !toRead.empty() && read < kMaxLibrariesRead; ++read) {
    const platform::NativeString file = toRead.front();
    toRead.pop_front();
    for (const std::string& name : importsOf(file)) {
      if (isApiSet(name) || !seen.insert(upperAscii(name)).second) continue;
      const platform::NativeString nativeName = platform::fromUtf8(name);
      if (!plainName(nativeName)) continue;
      const platform::NativeString beside = folder + nativeName;
      if (isFile(beside)) {
        toRead.push_back(beside);
        continue;
      }
      bool found = false;
      for (const platform::NativeString& elsewhere : searchFolders) {
        if (isFile(platform::joinPath(elsewhere, nativeName))) {
          found = true;
          break;
        }
      }
      if (!found) missing.push_back({name, platform::toUtf8(file.substr(folder.size()))});
    }
  }
  return missing;
}

}  // namespace census
