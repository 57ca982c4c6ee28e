/*
 * Checks how work is shared out: runInParallel calls a function once for each index with a bounded
 * number of calls at a time, until a second function says stop, and largestFirst puts item indices
 * in order of size. The work runs on several threads, so the tests count in atomics and read the
 * totals after the call returns.
 */
#include "census/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(RunInParallel, EachIndexOnceAndNoMoreThanTheJobsAtOnce) {
  for (unsigned jobs : {1u, 2u, 3u, 8u}) {
    constexpr std::size_t kCount = 40;
    std::vector<std::atomic<int>> calls(kCount);
    std::atomic<int> running{0}, mostRunning{0};
    census::runInParallel(
        kCount, jobs,
        [&](std::size_t i) {
          const int now = ++running;
          int seen = mostRunning;
          // Raises the peak without losing a higher one. A failed exchange reloads seen: with now
          // at 2, if another thread has just stored 3, seen becomes 3 and the loop ends.
          while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
          }
          // Holds each call open long enough for others to overlap it; otherwise one thread could
          // do all the work and the peak might stay at 1.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ++calls[i];
          --running;
        },
        [] { return false; });
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(calls[i], 1) << i;
    EXPECT_LE(mostRunning, static_cast<int>(jobs));
    if (jobs > 1) {
      EXPECT_GT(mostRunning, 1);
    }
  }
}

TEST(RunInParallel, StopStartsNothingMore) {
  std::atomic<int> done{0};
  census::runInParallel(
      100, 2, [&](std::size_t) { ++done; }, [&] { return done >= 10; });
  EXPECT_GE(done, 10);
  EXPECT_LE(done, 11);  // the other thread may have taken one more
}

TEST(RunInParallel, NothingToDo) {
  census::runInParallel(
      0, 4, [](std::size_t) { FAIL(); }, [] { return false; });
}

TEST(LargestFirst, OrdersBySizeDownKeepingTiesAsGiven) {
  struct Case {
    std::vector<std::size_t> items;
    std::vector<std::uint64_t> sizes;  // by item
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{0}, {5}, {0}},
      {{0, 1, 2, 3}, {10, 40, 20, 30}, {1, 3, 2, 0}},
      // Equal sizes keep the order they came in (the order of the paths).
      {{0, 1, 2, 3}, {7, 9, 7, 7}, {1, 0, 2, 3}},
      // Only some of the modules are left to probe; the items are indices.
      {{3, 1}, {0, 1, 0, 2}, {3, 1}},
      {{1, 3}, {0, 2, 0, 1}, {1, 3}},
  };
  for (const Case& c : cases) {
    // The size is asked for by item, not by position: for {3, 1} the sizes are 2 and 1, so 3 stays
    // first.
    EXPECT_EQ(census::largestFirst(c.items, [&](std::size_t i) { return c.sizes.at(i); }),
              c.expected);
  }
}

}  // namespace
