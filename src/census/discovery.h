// Finding the modules to scan: module files, bundles, and folders searched
// for both.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "scan/module_path.h"

namespace census {

struct Module {
  platform::NativeString path;  // as it was reached: what the probe is given
  platform::NativeString file;  // the file that is loaded: its size and time stamp the result
  platform::FileStatus status;  // of `path`, as discovery found it
};

struct Discovery {
  std::vector<Module> modules;
  std::vector<std::string> warnings;  // folders that could not be read
};

// Each root is a module (a file, or a folder named *.vst3) or a folder
// searched, with its subfolders, for entries named *.vst3; a bundle is one
// module and is not searched. Every module and folder is taken once, however
// often it is reached, so links that loop end. Roots that do not exist are
// passed over. Folder entries are taken in name order.
Discovery discoverModules(const std::vector<platform::NativeString>& roots,
                          const scan::BundleLayout<platform::NativeChar>& layout);

// Whether the name ends in ".vst3", in any case.
bool hasModuleSuffix(const platform::NativeString& name);

}  // namespace census
