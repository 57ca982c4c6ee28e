#include "census/diagnosis/missing_function.h"

#include <deque>
#include <set>

#include "census/diagnosis/library_names.h"
#include "census/diagnosis/module_image.h"
#include "census/diagnosis/pe_tables.h"
#include "platform/files.h"
#include "platform/module_files.h"

namespace census {
namespace {

using platform::NativeString;

// A module and its own libraries larger than this are taken to lie.
constexpr std::size_t kMaxFilesRead = 64;

NativeString folderOf(const NativeString& file) {
  const std::size_t cut = file.find_last_of(platform::kBundleLayout.separators);
  return cut == NativeString::npos ? NativeString() : file.substr(0, cut + 1);
}

std::set<std::string> exportsOf(const NativeString& file) {
  const ExportList list = readImageTable<ExportList>(file, readPeExports);
  return std::set<std::string>(list.names.begin(), list.names.end());
}

void checkFunctions(const ImportedFunctions& imported, const NativeString& found,
                    const std::string& neededBy, std::vector<MissingFunction>& missing) {
  const std::set<std::string> exported = exportsOf(found);
  for (const std::string& function : imported.functions) {
    if (!exported.count(function)) {
      missing.push_back({imported.library, platform::toUtf8(found), function, neededBy});
    }
  }
}

// The module, then each library of its own beside it that a file already
// read imports, each once: `visit` is given the file and its name.
template <typename Visit>
void walkOwnFiles(const NativeString& moduleFile, Visit visit) {
  const NativeString folder = folderOf(moduleFile);
  std::set<std::string> seen{upperAscii(platform::toUtf8(moduleFile.substr(folder.size())))};
  std::deque<NativeString> toRead{moduleFile};
  for (std::size_t read = 0; !toRead.empty() && read < kMaxFilesRead; ++read) {
    const NativeString file = toRead.front();
    toRead.pop_front();
    const ImportedFunctionList imports =
        readImageTable<ImportedFunctionList>(file, readPeImportedFunctions);
    visit(file, platform::toUtf8(file.substr(folder.size())), imports);
    for (const ImportedFunctions& library : imports.libraries) {
      if (isApiSet(library.library) || !seen.insert(upperAscii(library.library)).second) continue;
      const NativeString beside = folder + platform::fromUtf8(library.library);
      if (library.library.find_first_of("\\/") == std::string::npos && isFile(beside)) {
        toRead.push_back(beside);
      }
    }
  }
}

}  // namespace

NativeString locateLibrary(const NativeString& moduleFolder, const std::string& library,
                           const std::vector<NativeString>& searchFolders) {
  // A name from an import table names a file in a folder, never a path.
  if (library.empty() || library.find_first_of("\\/") != std::string::npos) return {};
  const NativeString name = platform::fromUtf8(library);
  if (isFile(moduleFolder + name)) return moduleFolder + name;
  for (const NativeString& folder : searchFolders) {
    const NativeString candidate = platform::joinPath(folder, name);
    if (isFile(candidate)) return candidate;
  }
  return {};
}

std::vector<MissingFunction> findMissingFunctions(const NativeString& moduleFile,
                                                  const std::vector<NativeString>& searchFolders) {
  const NativeString folder = folderOf(moduleFile);
  std::vector<MissingFunction> missing;
  walkOwnFiles(moduleFile, [&](const NativeString&, const std::string& name,
                               const ImportedFunctionList& imports) {
    for (const ImportedFunctions& library : imports.libraries) {
      if (isApiSet(library.library)) continue;
      const NativeString found = locateLibrary(folder, library.library, searchFolders);
      if (!found.empty()) checkFunctions(library, found, name, missing);
    }
  });
  return missing;
}

DelayLoadProblems findDelayLoadProblems(const NativeString& moduleFile,
                                        const std::vector<NativeString>& searchFolders) {
  const NativeString folder = folderOf(moduleFile);
  DelayLoadProblems problems;
  walkOwnFiles(moduleFile,
               [&](const NativeString& file, const std::string& name, const ImportedFunctionList&) {
                 const ImportedFunctionList delayed =
                     readImageTable<ImportedFunctionList>(file, readPeDelayImports);
                 for (const ImportedFunctions& library : delayed.libraries) {
                   if (isApiSet(library.library)) continue;
                   const NativeString found = locateLibrary(folder, library.library, searchFolders);
                   if (found.empty()) {
                     problems.libraries.push_back({library.library, name});
                   } else {
                     checkFunctions(library, found, name, problems.functions);
                   }
                 }
               });
  return problems;
}

}  // namespace census
