#include "census/cache/cache_rules.h"

#include "census/deep_part.h"
#include "census/retry_rules.h"
#include "platform/files.h"

namespace census {

// A module file was examined when it was found, and so was a bundle's file
// inside it, where it was there.
ModuleStamp stampOf(const Module& module) {
  if (module.file == module.path) return {module.status.size, module.status.modified};
  if (module.fileStatus) return {module.fileStatus->size, module.fileStatus->modified};
  platform::FileStatus status;
  if (!platform::fileStatus(module.file, status)) return {};
  return {status.size, status.modified};
}

const char* scanKindName(ScanKind kind) {
  return kind == ScanKind::check ? "check" : kind == ScanKind::deep ? "deep" : "plain";
}

bool scanKindFromName(const std::string& name, ScanKind& kind) {
  for (const ScanKind known : {ScanKind::plain, ScanKind::deep, ScanKind::check}) {
    if (name == scanKindName(known)) {
      kind = known;
      return true;
    }
  }
  return false;
}

bool servesRun(ScanKind stored, ScanKind run) { return run == ScanKind::plain || stored == run; }

namespace {

// A probe that crashed or was stopped before it told its first step never
// ran any of the module's code: the machine ended it (a memory limit too
// small to start, a loader that failed, another process), not the module.
bool endedBeforeTheModule(const ModuleResult& result) {
  return (result.status == Status::crashed || result.status == Status::timeout) &&
         result.step.empty();
}

// A failure under a memory limit may be the limit's doing: more memory, or
// none, may mend it.
bool mayNeedMoreMemory(const ModuleResult& result, std::uint64_t memoryLimit) {
  return result.status != Status::ok && result.memoryLimit != 0 &&
         (memoryLimit == 0 || memoryLimit > result.memoryLimit);
}

}  // namespace

std::optional<ModuleResult> usableResult(ModuleResult result, ScanKind run, double limit,
                                         std::uint64_t memoryLimit) {
  // A deep part that broke blocks the deep part only.
  if (run == ScanKind::plain) plainView(result);
  // A module that hung may only have needed more time than it was given.
  if (result.status == Status::timeout && limit > result.limit) return std::nullopt;
  if (endedBeforeTheModule(result) || mayNeedMoreMemory(result, memoryLimit)) {
    return std::nullopt;
  }
  // A failure for want of another file may be mended once it is installed,
  // and one the machine caused once the machine is better, neither of which
  // the module's stamp shows (census/retry_rules.h).
  if (!belongsToModule(result)) return std::nullopt;
  result.cached = true;
  return result;
}

bool isAtOrBelow(const platform::NativeString& path, const platform::NativeString& root) {
  const std::string pathKey = platform::pathKey(path), rootKey = platform::pathKey(root);
  if (root.empty() || path.size() < root.size() ||
      pathKey.compare(0, rootKey.size(), rootKey) != 0) {
    return false;
  }
  if (path.size() == root.size()) return true;
  const auto separator = [](platform::NativeChar c) {
    return c == '/' || (platform::kWindowsPaths && c == '\\');
  };
  return separator(path[root.size()]) || separator(root.back());
}

}  // namespace census
