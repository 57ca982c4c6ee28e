#include "census/memory_floor.h"

#include "platform/children.h"
#include "platform/files.h"

namespace census {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Past this any limit is as good as none; the search stops there.
constexpr std::uint64_t kLargestTried = std::uint64_t{1} << 44;

}  // namespace

std::optional<std::uint64_t> smallestWorkingLimit(std::uint64_t limit, const StartsUnder& starts) {
  if (starts(limit) || !starts(0)) return std::nullopt;
  // In MiB: `low` fails (a limit below one that failed fails too), `high`
  // works.
  std::uint64_t low = limit / kMiB;
  std::uint64_t high = low + 1;
  while (!starts(high * kMiB)) {
    if (high * kMiB >= kLargestTried) return std::nullopt;
    low = high;
    high *= 2;
  }
  while (high - low > 1) {
    const std::uint64_t middle = low + (high - low) / 2;
    (starts(middle * kMiB) ? high : low) = middle;
  }
  return high * kMiB;
}

bool probeStartsUnder(const platform::NativeString& probe, std::uint64_t bytes) {
  const platform::NativeString absent = platform::siblingProgram("vstcensus-no-such-module.vst3");
  const platform::ChildRun run = platform::runChild(probe, absent, {10, 4096, bytes});
  // An interrupted try says nothing against the limit.
  return run.end == platform::ChildRun::End::interrupted || !run.step.empty();
}

std::optional<std::string> tooSmallMemoryLimit(const platform::NativeString& probe,
                                               const std::string& given, std::uint64_t limit) {
  const auto smallest = smallestWorkingLimit(
      limit, [&](std::uint64_t bytes) { return probeStartsUnder(probe, bytes); });
  if (!smallest) return std::nullopt;
  return "--memory-limit: " + given +
         " is too small for the probe to start; the smallest that works is " +
         std::to_string(*smallest / kMiB) + "M";
}

}  // namespace census
