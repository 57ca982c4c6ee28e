/*
 * Checks, word for word, the advice given for a module that stopped, including the command to
 * paste into a shell. stopped() builds a result with a fixed path, time and limit; the first test
 * changes a field or two of it, pairs it with a context for how the census was run, and passes
 * both through nextStep and then nextStepText. The second test checks longerTimeLimit alone, whose
 * figures agree with the --timeout values in those commands.
 */
#include "census/next_step.h"

#include <gtest/gtest.h>

#include <string>

#include "census/classify.h"

namespace {

using census::ModuleResult;
using census::NextStepContext;
using census::PathStyle;
using census::Status;

// The expected texts rest on these fixed values. The apostrophe in the path makes each command
// show its quoting, where ' becomes '\'' inside single quotes, and the limit of 30 leads to the
// 120 s offered after a hang. An empty step means the module was not reached, and then no advice
// is expected.
ModuleResult stopped(Status status, const std::string& step = "init") {
  ModuleResult result;
  result.path = "/p/it's.vst3";
  result.status = status;
  // A timeout carries the code 11 as well, but only a crash is marked as ended by a signal.
  result.signalled = status == Status::crashed;
  result.code = 11;
  result.limit = 30;
  result.step = step;
  result.reason = census::statusName(status);
  result.detail = "It failed.";
  result.measured = 1797241200;  // 2026-12-14T09:40:00Z
  return result;
}

// What a row says to run, for each way a module stops and each way the
// census was run: whether a cache keeps the block, which cache, which scan.
TEST(NextStep, TheCommandForEachCase) {
  NextStepContext kept;
  kept.blocksKept = true;
  NextStepContext none;  // --no-cache: nothing is skipped, nothing to unblock
  // Copied from kept, so blocks are kept here too. The command replaces the plain program name in
  // every suggestion, while deep adds --deep only to the rescan: the unblock command is expected
  // without it.
  NextStepContext named = kept;
  named.command = "vstcensus --cache '/c'";
  named.deep = true;
  NextStepContext windows = kept;
  windows.style = PathStyle::windows;

  ModuleResult blocked = stopped(Status::crashed);
  blocked.blocked = true;
  ModuleResult blockedUnknownTime = blocked;
  // Zero stands for an unknown time: the text then leaves out "since" and the date instead of
  // showing one from 1970.
  blockedUnknownTime.measured = 0;
  ModuleResult blockedHang = stopped(Status::timeout);
  blockedHang.blocked = true;
  ModuleResult oddName = stopped(Status::crashed);
  // The path as shown holds a replacement character, so a command built from it would not find the
  // file. The real byte survives in pathBytes, and the expected command spells it as
  // $'/p/x\xff.vst3'.
  oddName.path = "/p/x\xef\xbf\xbd.vst3";
  oddName.pathBytes = census::pathText(std::string("/p/x\xff.vst3")).pathBytes;
  ModuleResult windowsCrash = stopped(Status::crashed);
  windowsCrash.path = "C:\\VST3\\a b.vst3";
  ModuleResult longHang = stopped(Status::timeout);
  // Four times this limit would be 3600000; the command is expected to stop at 1000000.
  longHang.limit = 900000;
  ModuleResult waited = stopped(Status::timeout);
  // The note has a line of its own among other output. It is the only difference from a plain
  // hang, so it alone must silence the advice.
  waited.stderrText = std::string("x\n") + census::kWaitingForPersonNote + "\n";
  ModuleResult dependency = stopped(Status::crashed);
  dependency.reason = "missing-dependency";  // another file's fault: never blocked
  ModuleResult ok;
  ok.status = Status::ok;
  // The skip is expected to be limited to --deep because of the result itself, its step and
  // deep.asked; the context it is paired with does not have deep set.
  ModuleResult deepOnly = stopped(Status::crashed, "class 0: setActive");
  deepOnly.deep.asked = true;
  ModuleResult deepOnlyBlocked = deepOnly;
  deepOnlyBlocked.blocked = true;

  const struct {
    const char* name;
    ModuleResult result;
    NextStepContext context;
    std::string next;
  } cases[] = {
      {"a new crash, a cache", stopped(Status::crashed), kept,
       "It will be skipped from now on; to try it again: `vstcensus --unblock "
       "'/p/it'\\''s.vst3'`."},
      {"a new crash, no cache", stopped(Status::crashed), none, ""},
      {"a blocked crash", blocked, kept,
       "It has been skipped since 2026-12-14 09:40 UTC; to try it again: `vstcensus --unblock "
       "'/p/it'\\''s.vst3'`."},
      {"a blocked crash of unknown time", blockedUnknownTime, kept,
       "It has been skipped; to try it again: `vstcensus --unblock '/p/it'\\''s.vst3'`."},
      {"the cache named", stopped(Status::crashed), named,
       "It will be skipped from now on; to try it again: `vstcensus --cache '/c' --unblock "
       "'/p/it'\\''s.vst3'`."},
      {"a name that is not text", oddName, kept,
       "It will be skipped from now on; to try it again: `vstcensus --unblock "
       "$'/p/x\\xff.vst3'`."},
      {"Windows", windowsCrash, windows,
       "It will be skipped from now on; to try it again: `vstcensus --unblock \"C:\\VST3\\a "
       "b.vst3\"`."},
      {"a new hang, a cache", stopped(Status::timeout), kept,
       "It will be skipped from now on; to try it again on the next scan: `vstcensus --unblock "
       "'/p/it'\\''s.vst3'`; to try it now with a time limit of 120 s: `vstcensus --timeout 120 "
       "--rescan "
       "'/p/it'\\''s.vst3'`."},
      {"a new hang, no cache", stopped(Status::timeout), none,
       "To try it with a time limit of 120 s: `vstcensus --timeout 120 '/p/it'\\''s.vst3'`."},
      {"a blocked hang under --deep", blockedHang, named,
       "It has been skipped since 2026-12-14 09:40 UTC; to try it again on the next scan: "
       "`vstcensus --cache '/c' --unblock '/p/it'\\''s.vst3'`; to try it now with a time limit of "
       "120 s: "
       "`vstcensus --cache '/c' --deep --timeout 120 --rescan '/p/it'\\''s.vst3'`."},
      {"a hang near the largest limit", longHang, none,
       "To try it with a time limit of 1000000 s: `vstcensus --timeout 1000000 "
       "'/p/it'\\''s.vst3'`."},
      // Stopped before the module was reached: the machine's moment, tried
      // again anyway.
      {"a hang before the module", stopped(Status::timeout, ""), kept, ""},
      {"a crash before the module", stopped(Status::crashed, ""), kept, ""},
      {"a hang waiting for a person", waited, kept, ""},
      {"a missing library's crash", dependency, kept, ""},
      // A break in the deep part blocks the deep scan only.
      {"a crash in the deep part", deepOnly, kept,
       "It will be skipped under --deep from now on; to try it again: `vstcensus --unblock "
       "'/p/it'\\''s.vst3'`."},
      {"a blocked crash in the deep part", deepOnlyBlocked, kept,
       "It has been skipped under --deep since 2026-12-14 09:40 UTC; to try it again: "
       "`vstcensus --unblock '/p/it'\\''s.vst3'`."},
      {"ok", ok, kept, ""},
      {"a load failure", stopped(Status::load), kept, ""},
  };
  for (const auto& test : cases) {
    // The whole text is compared, so an empty expectation proves that nothing is said, and one
    // changed space or quote in a command fails the case.
    EXPECT_EQ(census::nextStepText(census::nextStep(test.result, test.context)), test.next)
        << test.name;
  }
}

// The pairs fit four times the limit, held between 60 and 1000000: 2 gives 8, raised to 60; 30
// gives 120; 300000 gives 1200000, lowered to 1000000. At the top the result equals the limit.
TEST(NextStep, ALongerTimeLimit) {
  for (const auto& [limit, longer] : std::initializer_list<std::pair<double, double>>{
           {0.001, 60}, {2, 60}, {30, 120}, {300, 1200}, {0.3e6, 1e6}, {1e6, 1e6}}) {
    EXPECT_EQ(census::longerTimeLimit(limit), longer) << limit;
  }
}

}  // namespace
