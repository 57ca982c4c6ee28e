#include "census/discovery.h"

#include <algorithm>
#include <map>
#include <set>

#include "census/path_name.h"

namespace census {
namespace {

using platform::FileStatus;
using platform::NativeString;

// What makes two paths one object: the file system's identity where it gives
// one, else the path itself.
std::string objectKey(const FileStatus& status, const NativeString& path) {
  if (!status.identity.known()) return "p" + platform::pathKey(path);
  const std::uint64_t parts[] = {status.identity.volume, status.identity.indexHigh,
                                 status.identity.index};
  return "i" + std::string(reinterpret_cast<const char*>(parts), sizeof parts);
}

std::string shown(const NativeString& path) { return pathText(path).path; }

class Search {
 public:
  Search(const scan::BundleLayout<platform::NativeChar>& layout,
         const std::vector<NativeString>& roots, const SearchLimits& limits,
         const SearchCounter& searched)
      : layout_(layout), oneFileSystem_(limits.oneFileSystem), searched_(searched) {
    for (const NativeString& folder : limits.neverSearched) {
      FileStatus status;
      if (!platform::fileStatus(folder, status)) continue;
      excludedFolders_.insert(objectKey(status, folder));
      // Mounted there: the whole file system is out, its subfolders reached
      // through links too (/proc/self/cwd).
      FileStatus parent;
      if (status.identity.known() &&
          platform::fileStatus(platform::joinPath(folder, platform::fromUtf8("..")), parent) &&
          parent.identity.volume != status.identity.volume) {
        excludedVolumes_.insert(status.identity.volume);
      }
    }
    for (const NativeString& root : roots) {
      FileStatus status;
      if (platform::fileStatus(root, status)) rootVolumes_.insert(status.identity.volume);
    }
  }

  // `isLink`: the path's last part is a link.
  void visit(const NativeString& path, const FileStatus& status, bool isRoot, bool isLink) {
    const bool isModule = status.directory ? isBundleFolder(path) : isRoot || hasModuleSuffix(path);
    if (isModule) {
      addModule(path, status, isLink);
    } else if (status.directory) {
      searchFolder(path, status);
    }
  }

  Discovery result() {
    // Modules found to be another one's, by a path found later.
    std::vector<Module> modules;
    for (std::size_t i = 0; i < result_.modules.size(); ++i) {
      if (!merged_.count(i)) modules.push_back(std::move(result_.modules[i]));
    }
    result_.modules = std::move(modules);
    return std::move(result_);
  }

 private:
  // How well a path names its module: the first of these that differs
  // decides between two paths to one module.
  struct Naming {
    bool reachesFile = false;  // its bundle rule leads to an existing file
    bool notALink = false;
    bool operator>(const Naming& other) const {
      if (reachesFile != other.reachesFile) return reachesFile;
      return notALink && !other.notALink;
    }
  };

  void addModule(const NativeString& path, const FileStatus& status, bool isLink) {
    const auto kind = status.directory ? scan::PathKind::directory : scan::PathKind::file;
    Module module{path, scan::resolveModulePath(path, kind, layout_), status, std::nullopt};
    FileStatus fileStatus = status;
    Naming naming;
    naming.reachesFile = module.file == path || platform::fileStatus(module.file, fileStatus);
    if (naming.reachesFile) module.fileStatus = fileStatus;
    naming.notALink = !isLink;

    std::vector<std::string> keys = {objectKey(status, path)};
    if (naming.reachesFile && module.file != path) {
      keys.push_back(objectKey(fileStatus, module.file));
    }
    std::set<std::size_t> same;  // modules found before that this one is
    for (const std::string& key : keys) {
      const auto found = moduleByKey_.find(key);
      if (found != moduleByKey_.end()) same.insert(found->second);
    }
    std::size_t kept = result_.modules.size();
    if (same.empty()) {
      result_.modules.push_back(std::move(module));
      namings_.push_back(naming);
    } else {
      kept = joinModules(same);
      if (naming > namings_[kept]) {
        result_.modules[kept] = std::move(module);
        namings_[kept] = naming;
      }
    }
    for (const std::string& key : keys) moduleByKey_[key] = kept;
  }

  // Modules found before that turn out to be one: the first keeps the best
  // name of them all (the first found wins a tie), the others are dropped.
  std::size_t joinModules(const std::set<std::size_t>& same) {
    const std::size_t kept = *same.begin();
    for (const std::size_t index : same) {
      if (index == kept) continue;
      if (namings_[index] > namings_[kept]) {
        result_.modules[kept] = result_.modules[index];
        namings_[kept] = namings_[index];
      }
      merged_.insert(index);
    }
    for (auto& entry : moduleByKey_) {
      if (same.count(entry.second)) entry.second = kept;
    }
    return kept;
  }

  // A folder of /proc is reached by links without end and /dev holds
  // devices that block a read; neither holds a module.
  bool outOfBounds(const NativeString& folder, const FileStatus& status) const {
    if (excludedFolders_.count(objectKey(status, folder))) return true;
    if (!status.identity.known()) return false;
    const std::uint64_t volume = status.identity.volume;
    return excludedVolumes_.count(volume) || (oneFileSystem_ && !rootVolumes_.count(volume));
  }

  void searchFolder(const NativeString& folder, const FileStatus& status) {
    if (outOfBounds(folder, status)) return;
    if (!seenFolders_.insert(objectKey(status, folder)).second) return;  // reached before
    std::vector<NativeString> names;
    if (!platform::listFolder(folder, names)) {
      result_.warnings.push_back("cannot read the folder " + shown(folder));
      return;
    }
    if (searched_) searched_(seenFolders_.size(), result_.modules.size() - merged_.size());
    std::sort(names.begin(), names.end());
    for (const NativeString& name : names) {
      const NativeString path = platform::joinPath(folder, name);
      FileStatus entry;
      bool link = false;
      if (platform::fileStatus(path, entry, link)) {
        visit(path, entry, false, link);
        continue;
      }
      // A link to nothing that is not named like a module is no loss; one
      // that is, or an entry that cannot be examined, may hide a module.
      const platform::FileProblem problem = platform::fileProblem(path);
      if (!problem.missing) {
        result_.warnings.push_back("cannot examine " + shown(path) + " (" + problem.message + ")");
      } else if (hasModuleSuffix(name)) {
        result_.warnings.push_back("skipped " + shown(path) + ": it leads nowhere");
      }
    }
  }

  // A folder named ".vst3" alone is where Linux keeps a user's modules
  // ($HOME/.vst3), searched like any other: a bundle has a name before its
  // suffix, and the module inside it is named after that.
  bool isBundleFolder(const NativeString& path) const {
    const std::size_t separator = path.find_last_of(layout_.separators);
    const NativeString name = separator == NativeString::npos ? path : path.substr(separator + 1);
    return hasModuleSuffix(name) && name.size() > std::char_traits<char>::length(".vst3");
  }

  const scan::BundleLayout<platform::NativeChar>& layout_;
  std::map<std::string, std::size_t> moduleByKey_;
  std::vector<Naming> namings_;   // of result_.modules, by index
  std::set<std::size_t> merged_;  // indices of result_.modules taken into another
  std::set<std::string> seenFolders_;
  std::set<std::string> excludedFolders_;
  std::set<std::uint64_t> excludedVolumes_;
  std::set<std::uint64_t> rootVolumes_;
  bool oneFileSystem_;
  const SearchCounter& searched_;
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
                          const scan::BundleLayout<platform::NativeChar>& layout,
                          const SearchLimits& limits, const SearchCounter& searched) {
  Search search(layout, roots, limits, searched);
  for (const NativeString& root : roots) {
    FileStatus status;
    bool link = false;
    if (platform::fileStatus(root, status, link)) search.visit(root, status, true, link);
  }
  return search.result();
}

}  // namespace census
