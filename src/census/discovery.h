// Finding the modules to scan: module files, bundles, and folders searched
// for both.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "scan/module_path.h"

namespace census {

struct Module {
  platform::NativeString path;  // as it was reached: what the probe is given
  platform::NativeString file;  // the file that is loaded: its size and time stamp the result
  platform::FileStatus status;  // of `path`, as discovery found it
  // Of `file`, where discovery reached it (a bundle's file is examined to
  // find it): the stamp of the result, not asked of the system again.
  std::optional<platform::FileStatus> fileStatus;
};

struct Discovery {
  std::vector<Module> modules;
  // Folders that could not be read and entries that could not be examined,
  // each named: the scan is not complete.
  std::vector<std::string> warnings;
};

// Where the search may go, beyond the roots themselves.
struct SearchLimits {
  // Folders whose file systems are not entered, reached by any path (see
  // platform::foldersNeverSearched).
  std::vector<platform::NativeString> neverSearched;
  // Only folders on the file systems of the roots are searched.
  bool oneFileSystem = false;
};

// Each root is a module (a file, or a folder named *.vst3) or a folder
// searched, with its subfolders, for entries named *.vst3; a bundle is one
// module and is not searched. Roots are normalized absolute paths (see
// path_name.h), and so are the modules' paths. Roots that do not exist are
// passed over. Folder entries are taken in name order.
//
// Every folder is taken once, however often it is reached, so links that loop
// end. Paths that reach one module (the same bundle or file, or the same
// module file through the bundle rule) are one module, named by the path
// whose bundle rule reaches its module file, one that is not itself a link
// where there is a choice, else the first found. Where the file system gives
// no identity, a module or folder is known by its path alone.
// Folders outside the limits are passed over without a word: the roots
// given, not the whole tree, are what was asked for.
// `searched`, when given, is told the folders searched and the modules
// found so far after each folder.
using SearchCounter = std::function<void(std::size_t folders, std::size_t modules)>;
Discovery discoverModules(const std::vector<platform::NativeString>& roots,
                          const scan::BundleLayout<platform::NativeChar>& layout,
                          const SearchLimits& limits = {}, const SearchCounter& searched = {});

// Whether the name ends in ".vst3", in any case.
bool hasModuleSuffix(const platform::NativeString& name);

}  // namespace census
