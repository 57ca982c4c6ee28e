#include "census/diagnosis/missing_function.h"

#include <deque>
#include <map>
#include <set>

#include "census/diagnosis/library_names.h"
#include "census/diagnosis/module_image.h"
#include "census/diagnosis/pe_tables.h"

namespace census {
namespace {

using platform::NativeString;

// A module and its own libraries larger than this are taken to lie.
constexpr std::size_t kMaxFilesRead = 64;

// The libraries found, each one's exports read once however many files import it.
class ExportReader {
 public:
  const std::set<std::string>& of(const NativeString& file) {
    auto known = exports_.find(file);
    if (known != exports_.end()) return known->second;
    const ExportList list = readImageTable<ExportList>(file, readPeExports);
    return exports_.emplace(file, std::set<std::string>(list.names.begin(), list.names.end()))
        .first->second;
  }

 private:
  std::map<NativeString, std::set<std::string>> exports_;
};

// What one import table takes from each library that is there but lacks it;
// `nowhere` is told of each library that is not there.
template <typename Nowhere>
void checkTable(const ImportedFunctionList& table, const std::string& neededBy,
                LibrarySearch& search, ExportReader& exports, std::vector<MissingFunction>& missing,
                Nowhere nowhere) {
  for (const ImportedFunctions& imported : table.libraries) {
    if (isApiSet(imported.library)) continue;
    if (!search.goOn(missing.size())) return;
    const LibraryPlace place = search.locate(imported.library);
    if (!place.known) return;
    if (place.file.empty()) {
      nowhere(imported.library);
      continue;
    }
    const std::set<std::string>& exported = exports.of(place.file);
    for (const std::string& function : imported.functions) {
      if (!exported.count(function)) {
        missing.push_back({imported.library, platform::toUtf8(place.file), function, neededBy});
      }
    }
  }
}

// The module, then each library of its own beside it that a file already
// read imports, each once, while the search goes on: `visit` is given the
// file, its name and its import table.
template <typename Visit>
void walkOwnFiles(const NativeString& moduleFile, LibrarySearch& search, Visit visit) {
  std::set<std::string> seen{upperAscii(search.nameInFolder(moduleFile))};
  std::deque<NativeString> toRead{moduleFile};
  for (std::size_t read = 0; !toRead.empty() && read < kMaxFilesRead; ++read) {
    const NativeString file = toRead.front();
    toRead.pop_front();
    const ImportedFunctionList imports =
        readImageTable<ImportedFunctionList>(file, readPeImportedFunctions);
    if (!visit(file, search.nameInFolder(file), imports)) return;
    for (const ImportedFunctions& library : imports.libraries) {
      if (isApiSet(library.library) || !seen.insert(upperAscii(library.library)).second) continue;
      const LibraryPlace place = search.locate(library.library);
      if (!place.known) return;
      if (place.beside) toRead.push_back(place.file);
    }
  }
  if (!toRead.empty()) {
    search.stop("after reading " + std::to_string(kMaxFilesRead) + " of its libraries");
  }
}

}  // namespace

std::vector<MissingFunction> findMissingFunctions(const NativeString& moduleFile,
                                                  LibrarySearch& search) {
  ExportReader exports;
  std::vector<MissingFunction> missing;
  walkOwnFiles(
      moduleFile, search,
      [&](const NativeString&, const std::string& name, const ImportedFunctionList& imports) {
        checkTable(imports, name, search, exports, missing, [](const std::string&) {});
        return search.goOn(missing.size());
      });
  return missing;
}

DelayLoadProblems findDelayLoadProblems(const NativeString& moduleFile, LibrarySearch& search) {
  ExportReader exports;
  DelayLoadProblems problems;
  walkOwnFiles(moduleFile, search,
               [&](const NativeString& file, const std::string& name, const ImportedFunctionList&) {
                 const ImportedFunctionList delayed =
                     readImageTable<ImportedFunctionList>(file, readPeDelayImports);
                 checkTable(delayed, name, search, exports, problems.functions,
                            [&](const std::string& library) {
                              problems.libraries.push_back({library, name});
                            });
                 return search.goOn(problems.functions.size() + problems.libraries.size());
               });
  return problems;
}

}  // namespace census
