#include "census/memory_floor.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// A probe that starts from `floor` bytes on, or never; every limit tried is
// noted.
struct FakeProbe {
  explicit FakeProbe(std::uint64_t floorBytes, bool unlimited = true)
      : floor(floorBytes), startsUnlimited(unlimited) {}

  std::uint64_t floor;
  bool startsUnlimited;
  std::set<std::uint64_t> tried;

  census::StartsUnder starts() {
    return [this](std::uint64_t bytes) {
      tried.insert(bytes);
      return bytes == 0 ? startsUnlimited : bytes >= floor;
    };
  }
};

TEST(MemoryFloor, TheSmallestWholeMiBThatWorks) {
  struct Case {
    const char* what;
    std::uint64_t limit, floor;
    std::uint64_t smallest;  // 0: the limit is not refused
  };
  const Case cases[] = {
      {"1K, the probe needs 23 MiB", 1024, 23 * kMiB, 23 * kMiB},
      {"4K, needs a byte past 23 MiB", 4096, 23 * kMiB + 1, 24 * kMiB},
      {"1M, needs 1 MiB and a byte", kMiB, kMiB + 1, 2 * kMiB},
      {"just below", 23 * kMiB - 1, 23 * kMiB, 23 * kMiB},
      {"just enough", 23 * kMiB, 23 * kMiB, 0},
      {"plenty", 8ull << 30, 23 * kMiB, 0},
      {"needs more than a GiB", 1024, (3ull << 30) + 5, (3ull << 30) + kMiB},
  };
  for (const Case& c : cases) {
    FakeProbe probe(c.floor);
    const auto smallest = census::smallestWorkingLimit(c.limit, probe.starts());
    EXPECT_EQ(smallest.value_or(0), c.smallest) << c.what;
    EXPECT_LT(probe.tried.size(), 50u) << c.what;  // each try starts a probe
  }
}

// When the probe does not start even without a limit, memory is not the
// cause, and a search would never end.
TEST(MemoryFloor, AProbeThatNeverStartsRefusesNoLimit) {
  FakeProbe broken(~std::uint64_t{0}, false);
  EXPECT_FALSE(census::smallestWorkingLimit(1024, broken.starts()));
  FakeProbe hungry(~std::uint64_t{0});  // starts only without a limit
  EXPECT_FALSE(census::smallestWorkingLimit(1024, hungry.starts()));
  EXPECT_LT(hungry.tried.size(), 50u);
}

}  // namespace
