/*
 * Drives census::startWithRetries with scripted starts in place of real processes. The function
 * gets three callbacks: one makes a start, one takes a pause, one tells whether the census was
 * interrupted. FlakyStart counts the starts and keeps the pauses, which are recorded and not
 * slept, so the tests run at once and can compare both with the result handed back.
 */
#include "census/start_retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using End = platform::ChildRun::End;
using std::chrono::milliseconds;

platform::ChildRun runEnding(End end, const std::string& startError = "") {
  platform::ChildRun run;
  run.end = end;
  run.startError = startError;
  return run;
}

// Starts that fail `failures` times, then exit; the pauses taken and the
// starts made are counted.
struct FlakyStart {
  explicit FlakyStart(int failing) : failures(failing) {}
  int failures;
  int starts = 0;
  std::vector<milliseconds> pauses;

  platform::ChildRun run(bool interruptedAfterFirst, bool& interrupted) {
    ++starts;
    // Set during the start itself, so the interruption is already there when the retry logic next
    // asks, before any pause.
    if (interruptedAfterFirst) interrupted = true;
    // The number in the error tells which start a returned run came from: with two failures,
    // starts 1 and 2 give "try 1" and "try 2", and start 3 exits with no error.
    if (starts <= failures) return runEnding(End::notStarted, "try " + std::to_string(starts));
    return runEnding(End::exited);
  }
};

TEST(StartWithRetries, AFailedStartIsTriedAgainAfterAPauseTwiceAtMost) {
  struct Case {
    int failures;
    int starts;
    std::size_t pauses;
    End end;
    std::string error;
  };
  // Pauses fall only between starts, so three starts take two. With 9 failures the third start is
  // the last, and its own error, "try 3", is the one returned.
  const Case cases[] = {
      {0, 1, 0, End::exited, ""},           // started at once: no pause
      {1, 2, 1, End::exited, ""},           // the machine's moment passes
      {2, 3, 2, End::exited, ""},           // on the last try
      {3, 3, 2, End::notStarted, "try 3"},  // a probe that cannot start
      {9, 3, 2, End::notStarted, "try 3"},
  };
  for (const Case& c : cases) {
    FlakyStart flaky{c.failures};
    bool interrupted = false;
    const platform::ChildRun run = census::startWithRetries(
        [&] { return flaky.run(false, interrupted); },
        [&](milliseconds wait) { flaky.pauses.push_back(wait); }, [&] { return interrupted; });
    EXPECT_EQ(flaky.starts, c.starts) << c.failures;
    EXPECT_EQ(flaky.pauses.size(), c.pauses) << c.failures;
    EXPECT_EQ(run.end, c.end) << c.failures;
    EXPECT_EQ(run.startError, c.error) << c.failures;
  }
}

TEST(StartWithRetries, PausesGrowSoASlowMachineGetsTime) {
  FlakyStart flaky{5};
  bool interrupted = false;
  census::startWithRetries([&] { return flaky.run(false, interrupted); },
                           [&](milliseconds wait) { flaky.pauses.push_back(wait); },
                           [&] { return interrupted; });
  // Fatal on a mismatch, since the lines below index both pauses.
  ASSERT_EQ(flaky.pauses.size(), 2u);
  EXPECT_GT(flaky.pauses[0].count(), 0);
  EXPECT_GT(flaky.pauses[1], flaky.pauses[0]);
}

TEST(StartWithRetries, AnInterruptedCensusTriesNoMore) {
  FlakyStart flaky{5};
  bool interrupted = false;
  const platform::ChildRun run = census::startWithRetries(
      [&] { return flaky.run(true, interrupted); },
      [&](milliseconds wait) { flaky.pauses.push_back(wait); }, [&] { return interrupted; });
  EXPECT_EQ(flaky.starts, 1);
  EXPECT_TRUE(flaky.pauses.empty());
  EXPECT_EQ(run.end, End::notStarted);
}

TEST(StartWithRetries, ARunThatStartedIsNeverRepeated) {
  // Only notStarted earns another try: a child that ran, even one that timed out or was killed by
  // a signal, keeps its first outcome.
  for (End end : {End::exited, End::signalled, End::timedOut, End::interrupted}) {
    int starts = 0;
    census::startWithRetries(
        [&] {
          ++starts;
          return runEnding(end);
        },
        [](milliseconds) {}, [] { return false; });
    EXPECT_EQ(starts, 1);
  }
}

}  // namespace
