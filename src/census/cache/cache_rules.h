// What makes a remembered result usable for a run: the module's file
// unchanged, the same probe, a kind of scan that answers the run's, and the
// retry rules (census/retry_rules.h) that try some failures again anyway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "census/discovery.h"
#include "census/result.h"
#include "platform/platform.h"

namespace census {

// What identifies one build of a module file.
struct ModuleStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const ModuleStamp& other) const {
    return size == other.size && modified == other.modified;
  }
};

// The stamp of a module as discovery found it.
ModuleStamp stampOf(const Module& module);

// The probe a result came from: its version and the format of its step area,
// and its program file's own size and time, so that the result of another
// program named by --probe is not taken for the probe's.
struct ProbeIdentity {
  std::string version;
  std::int64_t format = 0;
  ModuleStamp file;
  bool operator==(const ProbeIdentity& other) const {
    return version == other.version && format == other.format && file == other.file;
  }
};

// The kind of scan that made a result, as the cache names it.
enum class ScanKind { plain, deep, check };
const char* scanKindName(ScanKind kind);
bool scanKindFromName(const std::string& name, ScanKind& kind);

// Whether a result of a `stored` scan answers a `run`: a deep run takes only
// deep results (a plain one never created the classes), a checked run only
// checked ones; a plain run takes any, seen as a plain probe would have
// given it.
bool servesRun(ScanKind stored, ScanKind run);

// A stored result, from the same probe and for the same file, as a run under
// these limits uses it; nothing when it must be probed again: a time-out under
// a shorter limit, a failure under a smaller memory limit, a probe that ended
// before it reached the module, or a failure the retry rules try again.
std::optional<ModuleResult> usableResult(ModuleResult stored, ScanKind run, double limit,
                                         std::uint64_t memoryLimit);

// Whether the normalized path is the root or lies below it, compared as the
// platform compares names.
bool isAtOrBelow(const platform::NativeString& path, const platform::NativeString& root);

}  // namespace census
