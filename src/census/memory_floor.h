// The smallest --memory-limit the probe can start under. Below it every
// probe fails before it reaches its module, which would read as a scan of
// crashing modules; such a limit is refused before anything is scanned.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace census {

// Whether the probe starts under a memory limit of so many bytes.
using StartsUnder = std::function<bool(std::uint64_t bytes)>;

// Nothing when the probe starts under `limit`, or when it starts under no
// limit at all (then memory is not what stops it). Otherwise the smallest
// limit it starts under, in whole MiB, found by doubling then halving: a few
// dozen tries at most.
std::optional<std::uint64_t> smallestWorkingLimit(std::uint64_t limit, const StartsUnder& starts);

// Runs the probe under the limit on a module that is not there: it has
// started once it says it begins to load it.
bool probeStartsUnder(const platform::NativeString& probe, std::uint64_t bytes);

// The message that refuses a limit the probe cannot start under, naming the
// smallest that works; nothing when the limit will do.
std::optional<std::string> tooSmallMemoryLimit(const platform::NativeString& probe,
                                               const std::string& given, std::uint64_t limit);

}  // namespace census
