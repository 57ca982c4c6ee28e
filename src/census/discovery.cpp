#include "census/discovery.h"

#include <algorithm>
#include <set>

namespace census {
namespace {

using platform::FileIdentity;
using platform::FileStatus;
using platform::NativeString;

class Search {
 public:
  explicit Search(const scan::BundleLayout<platform::NativeChar>& layout) : layout_(layout) {}

  void visit(const NativeString& path, const FileStatus& status, bool isRoot) {
    const bool isModule =
        status.directory ? hasModuleSuffix(path) : isRoot || hasModuleSuffix(path);
    if (isModule) {
      addModule(path, status);
    } else if (status.directory) {
      searchFolder(path, status.identity);
    }
  }

  Discovery result() { return std::move(result_); }

 private:
  void addModule(const NativeString& path, const FileStatus& status) {
    if (!seenModules_.insert(status.identity).second) return;
    const auto kind = status.directory ? scan::PathKind::directory : scan::PathKind::file;
    result_.modules.push_back({path, scan::resolveModulePath(path, kind, layout_), status});
  }

  void searchFolder(const NativeString& folder, const FileIdentity& identity) {
    if (!seenFolders_.insert(identity).second) return;  // reached before, maybe by a loop
    std::vector<NativeString> names;
    if (!platform::listFolder(folder, names)) {
      result_.warnings.push_back("cannot read the folder " + platform::toUtf8(folder));
      return;
    }
    std::sort(names.begin(), names.end());
    for (const NativeString& name : names) {
      const NativeString path = platform::joinPath(folder, name);
      FileStatus status;
      // A dangling link is not a module and leads nowhere.
      if (platform::fileStatus(path, status)) visit(path, status, false);
    }
  }

  const scan::BundleLayout<platform::NativeChar>& layout_;
  std::set<FileIdentity> seenModules_;
  std::set<FileIdentity> seenFolders_;
  Discovery result_;
};

}  // namespace

bool hasModuleSuffix(const NativeString& name) {
  static const char suffix[] = ".vst3";
  const std::size_t length = sizeof suffix - 1;
  if (name.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    auto c = name[name.size() - length + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<decltype(c)>(c - 'A' + 'a');
    if (c != static_cast<decltype(c)>(suffix[i])) return false;
  }
  return true;
}

Discovery discoverModules(const std::vector<NativeString>& roots,
                          const scan::BundleLayout<platform::NativeChar>& layout) {
  Search search(layout);
  for (NativeString root : roots) {
    // "Foo.vst3/" names the bundle Foo.vst3.
    const auto lastKept = root.find_last_not_of(layout.separators);
    if (lastKept != NativeString::npos) root.resize(lastKept + 1);
    FileStatus status;
    if (platform::fileStatus(root, status)) search.visit(root, status, true);
  }
  return search.result();
}

}  // namespace census
