#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "census/classify.h"
#include "platform/children.h"
#include "platform/files.h"

namespace {

using End = platform::ChildRun::End;

platform::ChildRun runHelper(const std::string& command, double timeLimit = 30,
                             std::size_t errCap = 1024) {
  return platform::runChild(platform::siblingProgram("census_test_child"),
                            platform::fromUtf8(command), {timeLimit, errCap});
}

// Below normal unless asked otherwise, so a DAW on the machine keeps its time.
TEST(RunChild, RunsBelowNormalPriorityUnlessAsked) {
  const auto program = platform::siblingProgram("census_test_child");
  const auto lowered = platform::runChild(program, platform::fromUtf8("priority"), {});
  EXPECT_EQ(lowered.out, "below");
  platform::ChildLimits normal;
  normal.belowNormal = false;
  EXPECT_EQ(platform::runChild(program, platform::fromUtf8("priority"), normal).out, "normal");
}

TEST(RunChild, ReadsAllOfStandardOutput) {
  const auto run = runHelper("out:5000001");
  EXPECT_EQ(run.end, End::exited);
  EXPECT_EQ(run.code, 0u);
  EXPECT_EQ(run.out.size(), 5000001u);
  EXPECT_EQ(run.out.find_first_not_of('o'), std::string::npos);
  EXPECT_TRUE(run.err.empty());
}

// Each piece of standard output is handed on as it is read, in order, and
// nothing of standard error.
TEST(RunChild, HandsOnStandardOutputAsItIsRead) {
  for (const char* command : {"out:5000001", "err:200000", "out:0"}) {
    std::string seen;
    std::size_t pieces = 0;
    const auto run = platform::runChild(platform::siblingProgram("census_test_child"),
                                        platform::fromUtf8(command), {30, 1024}, {},
                                        [&](std::string_view piece) {
                                          seen.append(piece);
                                          ++pieces;
                                          return true;
                                        });
    EXPECT_EQ(run.end, End::exited) << command;
    EXPECT_EQ(seen, run.out) << command;
    // More than the pipe holds comes in more than one piece, as it is written.
    if (run.out.size() > 4000000) {
      EXPECT_GT(pieces, 1u) << command;
    }
  }
}

// Output refused past a bound: nothing more is read or kept, and the child,
// which would write for ever, is ended there, long before its time limit.
TEST(RunChild, OutputRefusedEndsTheChild) {
  struct Case {
    const char* command;
    std::size_t bound;
    bool refused;
  } cases[] = {
      {"out-forever", 1 << 20, true},
      {"out-forever", 1, true},  // the first piece
      {"out:300000", 1 << 20, false},
  };
  for (const Case& c : cases) {
    std::size_t seen = 0, piecesAfterRefusal = 0;
    bool refused = false;
    const auto run = platform::runChild(platform::siblingProgram("census_test_child"),
                                        platform::fromUtf8(c.command), {600, 1024}, {},
                                        [&](std::string_view piece) {
                                          if (refused) ++piecesAfterRefusal;
                                          seen += piece.size();
                                          refused = seen > c.bound;
                                          return !refused;
                                        });
    EXPECT_NE(run.end, End::timedOut) << c.command;
    EXPECT_EQ(run.outRefused, c.refused) << c.command;
    EXPECT_EQ(piecesAfterRefusal, 0u) << c.command;
    if (c.refused) {
      EXPECT_TRUE(run.out.empty()) << c.command;
      // The census's own end of it, never a clean exit.
      EXPECT_FALSE(run.end == End::exited && run.code == 0) << c.command;
    } else {
      EXPECT_EQ(run.out.size(), 300000u) << c.command;
    }
  }
}

TEST(RunChild, CapsStandardErrorAndSaysSo) {
  const auto cut = runHelper("err:200000", 30, 65536);
  EXPECT_EQ(cut.end, End::exited);  // not stalled on a full pipe
  EXPECT_EQ(cut.err.size(), 65536u);
  EXPECT_TRUE(cut.errCut);
  const auto whole = runHelper("err:65536", 30, 65536);
  EXPECT_EQ(whole.err.size(), 65536u);
  EXPECT_FALSE(whole.errCut);
}

TEST(RunChild, ExitStatusAndCrash) {
  const auto exited = runHelper("exit:7");
  EXPECT_EQ(exited.end, End::exited);
  EXPECT_EQ(exited.code, 7u);
  // A signal here, an exception code on Windows: a crash either way.
  EXPECT_EQ(census::classify("m", runHelper("crash")).status, census::Status::crashed);
}

TEST(RunChild, KilledAtTheTimeLimit) {
  const auto run = runHelper("sleep", 0.5);
  EXPECT_EQ(run.end, End::timedOut);
  EXPECT_GE(run.seconds, 0.45);
  EXPECT_LT(run.seconds, 10.0);
}

TEST(RunChild, AProgramThatCannotStart) {
  const auto run = platform::runChild(platform::siblingProgram("no-such-program"),
                                      platform::fromUtf8("x"), {5, 1024});
  EXPECT_EQ(run.end, End::notStarted);
  EXPECT_FALSE(run.startError.empty());
}

// What a child started is killed with it, whether the child ended by itself
// (leaving the pipes held open behind it) or at the time limit.
TEST(RunChild, WhatItStartedDiesWithIt) {
  const auto late = std::filesystem::temp_directory_path() / "vstcensus-late-file";
  for (const char* verb : {"leave", "leave-sleep"}) {
    std::filesystem::remove(late);
    const bool leaves = verb == std::string("leave");
    // The one that stays is stopped before the process it left can write.
    const auto run = runHelper(std::string(verb) + ":" + late.string(), leaves ? 20 : 0.5);
    EXPECT_EQ(run.end, leaves ? End::exited : End::timedOut) << verb;
    if (leaves) {
      EXPECT_EQ(run.code, 0u) << "nothing was left behind";
    }
    EXPECT_LT(run.seconds, 10);
    // Longer than the process left behind waits before it writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(late)) << verb << ": the process left behind ran on";
  }
  std::filesystem::remove(late);
}

// Every child is handed a step channel; the last whole record is kept,
// however many came.
TEST(RunChild, KeepsTheLastStepRecord) {
  struct Case {
    const char* command;
    std::string step;
  } cases[] = {{"out:10", ""}, {"steps:1", "class 0"}, {"steps:200000", "class 199999"}};
  for (const Case& c : cases) {
    const auto run = runHelper(c.command);
    EXPECT_EQ(run.end, End::exited) << c.command;
    EXPECT_EQ(run.code, 0u) << c.command;
    EXPECT_EQ(run.step, c.step) << c.command;
  }
}

// Children started side by side inherit no pipe of each other: a quick one
// ends while a slow one still runs.
TEST(RunChild, SiblingsHoldNoPipesOfEachOther) {
  auto slow = std::async(std::launch::async, [] { return runHelper("sleep", 4); });
  for (int i = 0; i < 4; ++i) {
    const auto quick = runHelper("out:10");
    EXPECT_EQ(quick.end, End::exited);
    EXPECT_LT(quick.seconds, 3.0);
  }
  EXPECT_EQ(slow.get().end, End::timedOut);
}

}  // namespace

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
#include <sys/resource.h>

namespace {

// Holding a child's output needs memory; where there is not enough, the
// output is dropped (and said to be), the child still runs to its end, and
// this process goes on. The address-space limit is lowered for the test
// only; AddressSanitizer's reservations leave no room for one.
TEST(RunChild, OutputTooLargeToHoldIsDroppedAndSaidToBe) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  std::string status;
  {
    std::ifstream file("/proc/self/status");
    for (std::string line; std::getline(file, line);) {
      if (line.rfind("VmSize:", 0) == 0) status = line;
    }
  }
  const rlim_t inUse = std::stoull(status.substr(7)) * 1024;
  rlimit lowered = saved;
  lowered.rlim_cur = inUse + (rlim_t{256} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
  const auto run = runHelper("out:400000000", 60);
  const auto small = runHelper("out:1000", 60);
  setrlimit(RLIMIT_AS, &saved);

  EXPECT_EQ(run.end, End::exited);
  EXPECT_EQ(run.code, 0u);
  EXPECT_TRUE(run.outLost);
  EXPECT_TRUE(run.out.empty());
  const auto result = census::classify("m", run);
  EXPECT_EQ(result.status, census::Status::badOutput);
  EXPECT_EQ(result.stderrText.rfind("vstcensus: out of memory holding the probe's output", 0), 0u)
      << result.stderrText;
  EXPECT_FALSE(small.outLost);
  EXPECT_EQ(small.out.size(), 1000u);
}

}  // namespace
#endif
