// The census's side of the checks: the probe's check lines gathered under
// their class, a check a crash broke, the status and reason they give, and
// the table's summary.
#include "census/checks.h"

#include <gtest/gtest.h>

#include <string>

#include "census/classify.h"
#include "census/deep_part.h"

namespace {

using census::Status;

// Two classes, so index 1 in the helpers below is "Gate". Tests that go through classify or
// diagnoseChecks need this document, while those that only read lines pass the class count 2
// themselves.
const std::string kReport =
    R"({"vendor":"V","classes":[{"cid":"A0","category":"Audio Module Class","name":"Comp"},)"
    R"({"cid":"A1","category":"Audio Module Class","name":"Gate"}]})";

std::string okLine(int index) {
  return R"({"class":)" + std::to_string(index) +
         R"(,"cid":"X","instance":"ok","audioInputs":[],"audioOutputs":[],"findings":[]})";
}
// Closes the class's own part. A check line is taken only after this one, so each accepted list
// puts okLine, teardown and checks in that order.
std::string teardown(int index) {
  return R"({"class":)" + std::to_string(index) + R"(,"teardown":"ok"})";
}
// The detail repeats the check's name, so an expected text shows which check it was taken from.
// latencyMeasured stands for a member beyond the common ones, which has to come through to the
// stored JSON.
std::string check(int index, const char* name, const char* result) {
  return R"({"class":)" + std::to_string(index) + R"(,"check":")" + name + R"(","result":")" +
         result + R"(","detail":"said of )" + name + R"(","latencyMeasured":128})";
}

std::string lines(const std::vector<std::string>& each) {
  std::string text;
  for (const std::string& line : each) text += line + "\n";
  return text;
}

TEST(Checks, LinesAreGatheredUnderTheirClassInOrder) {
  census::DeepPart deep;
  ASSERT_TRUE(census::readDeepLines(
      lines({okLine(0), teardown(0), check(0, "sampleSizes", "pass"), check(0, "latency", "fail"),
             okLine(1), teardown(1), check(1, "tail", "warn"), R"({"deepEnd":2})"}),
      2, deep));
  const census::Json first = census::Json::parse(deep.instances[0].json);
  ASSERT_EQ(first["checks"].size(), 2u);
  // The stored check has lost its "class" member, since its place under instances[0] already says
  // that, and has kept everything else.
  EXPECT_EQ(first["checks"][1],
            census::Json::parse(R"({"check":"latency","result":"fail","detail":"said of latency",)"
                                R"("latencyMeasured":128})"));
  // One failed check decides the status, although both instances are "ok" and the other checks
  // pass or warn.
  EXPECT_EQ(census::deepStatus(deep), Status::checkFailed);
  // The summary counts over both classes: sampleSizes and latency come from class 0, the tail
  // warning from class 1. Only the failed check is named.
  EXPECT_EQ(census::checksSummary(deep), "1 pass, 1 warn, 1 fail: latency");
  // checkLines sees the JSON of one class, so class 1's tail is absent here.
  EXPECT_EQ(census::checkLines(deep.instances[0].json),
            (std::vector<std::string>{"sampleSizes: pass: said of sampleSizes",
                                      "latency: fail: said of latency"}));
}

TEST(Checks, WarnAndSkippedLeaveTheModuleOk) {
  census::DeepPart deep;
  // The end line says 1 where the class count given is 2, and the lines are still accepted.
  ASSERT_TRUE(census::readDeepLines(lines({okLine(0), teardown(0), check(0, "tail", "warn"),
                                           check(0, "notes", "skipped"), R"({"deepEnd":1})"}),
                                    2, deep));
  EXPECT_EQ(census::deepStatus(deep), Status::ok);
  // The skipped check is not counted at all. A pass count of zero is still written, while a fail
  // count of zero is left out.
  EXPECT_EQ(census::checksSummary(deep), "0 pass, 1 warn");
}

TEST(Checks, LinesThatAreNotTheProbesAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {okLine(0), check(0, "latency", "pass")},                // before the teardown line
      {okLine(0), teardown(0), check(1, "latency", "pass")},   // another class's
      {okLine(0), teardown(0), check(0, "loudness", "pass")},  // no such check
      {okLine(0), teardown(0), check(0, "latency", "great")},  // no such result
      {okLine(0), teardown(0), check(0, "tail", "pass"), check(0, "latency", "pass")},  // order
      {okLine(0), teardown(0), check(0, "tail", "pass"), check(0, "tail", "pass")},     // twice
      {check(0, "tail", "pass")},                                                 // no class yet
      {okLine(0), teardown(0), R"({"class":0,"check":"tail","result":"pass"})"},  // no detail
  };
  for (const auto& each : cases) {
    census::DeepPart deep;
    // None of these lists has a deepEnd line, but that is not what gets them refused: the crash
    // test below reads lines without one and succeeds.
    EXPECT_FALSE(census::readDeepLines(lines(each), 2, deep)) << lines(each);
  }
}

TEST(Checks, StepsInsideAChecksAreReadEvenWhenCutShort) {
  struct Case {
    const char* call;
    bool isCheck;
    const char* check;
    const char* caseName;
    const char* inCall;
  };
  // A check's step is its name, then optionally a case in brackets, then optionally a colon and
  // the call. In the third entry the closing bracket is cut off, so the case runs to the end of
  // the text and the call is empty. An unknown name such as "loudness" is no check, even in the
  // right form.
  const Case cases[] = {
      {"processing [44.1k 32b sep silence b0]: process", true, "processing",
       "44.1k 32b sep silence b0", "process"},
      {"state: getState", true, "state", "", "getState"},
      {"processing [96k 64b inpl impulse b10", true, "processing", "96k 64b inpl impulse b10", ""},
      {"latency [48k b512]", true, "latency", "48k b512", ""},
      {"process", false, "", "", ""},
      {"setState", false, "", "", ""},
      {"loudness [x]: process", false, "", "", ""},
  };
  for (const Case& c : cases) {
    std::string check, caseName, inCall;
    ASSERT_EQ(census::checkStep(c.call, check, caseName, inCall), c.isCheck) << c.call;
    // For a step that is no check, only the return value is tested, not what the three strings
    // hold.
    if (!c.isCheck) continue;
    EXPECT_EQ(check, c.check) << c.call;
    EXPECT_EQ(caseName, c.caseName) << c.call;
    EXPECT_EQ(inCall, c.inCall) << c.call;
  }
}

TEST(Checks, ACrashInACheckFailsItAndSkipsTheRest) {
  census::DeepPart deep;
  // The lines stop after three checks with no deepEnd, as when a probe dies. The next check,
  // processing, has no line of its own and is known only from the step.
  ASSERT_TRUE(census::readDeepLines(lines({okLine(0), teardown(0), check(0, "sampleSizes", "pass"),
                                           check(0, "buses", "pass"), check(0, "state", "pass")}),
                                    2, deep));
  const std::string step = "class 0: processing [44.1k 32b sep silence b0]: process";
  EXPECT_TRUE(census::brokeInCheck(step));
  // The same call without a check's name in front belongs to the class's own steps, so a break
  // there is not a check's failure.
  EXPECT_FALSE(census::brokeInCheck("class 0: process"));
  census::noteBrokenClass(step, "crashed", deep);
  const census::Json instance = census::Json::parse(deep.instances[0].json);
  // Three checks read, one broken and five skipped make nine, so the list is filled up to the full
  // set of checks.
  ASSERT_EQ(instance["checks"].size(), 9u);
  // The detail is put together from the word passed in, "crashed", and the call and case taken out
  // of the step.
  EXPECT_EQ(instance["checks"][3],
            census::Json::parse(R"({"check":"processing","result":"fail",)"
                                R"("detail":"crashed in process, case 44.1k 32b sep silence b0",)"
                                R"("status":"crashed"})"));
  for (std::size_t i = 4; i < 9; ++i) {
    EXPECT_EQ(instance["checks"][i]["result"], "skipped");
  }
  EXPECT_EQ(instance["teardown"], "ok");  // the class's own outcome stands
}

// The module is check-failed, with no step of its own, yet its probe broke
// off in class 0: the census goes on from class 1, and marks it unreached
// when no probe gets there.
TEST(Checks, ACrashInACheckGoesOnFromTheNextClass) {
  platform::ChildRun run;
  run.end = platform::ChildRun::End::signalled;
  run.code = 11;
  run.out = kReport + "\n" +
            lines({okLine(0), teardown(0), check(0, "sampleSizes", "pass"),
                   check(0, "buses", "pass"), check(0, "state", "pass")});
  run.step = "class 0: processing [44.1k 32b sep silence b0]: process";
  census::ModuleResult result = census::classify("m.vst3", std::move(run), true);
  EXPECT_EQ(result.status, Status::checkFailed);
  EXPECT_EQ(result.step, "");
  EXPECT_EQ(result.deep.brokenAt, "class 0: processing [44.1k 32b sep silence b0]: process");
  // The step names class 0, so the probe resumes at 0 + 1 = 1, which is still inside the report's
  // two classes.
  EXPECT_EQ(census::deepResumeClass(result.document, result.deep.brokenAt, result.deep), 1u);
  census::markClassesNotReached(result);
  ASSERT_EQ(result.deep.instances.size(), 2u);
  EXPECT_EQ(result.deep.instances[1].json, R"({"status":"notReached"})");

  // A check that failed on its own ends nothing: the probe went on.
  platform::ChildRun whole;
  whole.end = platform::ChildRun::End::exited;
  whole.out = kReport + "\n" +
              lines({okLine(0), teardown(0), check(0, "buses", "fail"), okLine(1), teardown(1),
                     R"({"deepEnd":2})"});
  const census::ModuleResult failed = census::classify("m.vst3", std::move(whole), true);
  EXPECT_EQ(failed.status, Status::checkFailed);
  EXPECT_EQ(failed.deep.brokenAt, "");
}

TEST(Checks, TheReasonIsTheFirstFailedCheck) {
  census::ModuleResult result;
  result.document = kReport;
  ASSERT_TRUE(census::readDeepLines(
      lines({okLine(0), teardown(0), check(0, "state", "pass"), okLine(1), teardown(1),
             check(1, "buses", "fail"), check(1, "latency", "fail"), R"({"deepEnd":2})"}),
      2, result.deep));
  // Class 0 has only a pass and is passed over. In class 1 both buses and latency fail, and the
  // earlier one gives the reason.
  const census::Diagnosis why = census::diagnoseChecks(result);
  EXPECT_EQ(why.reason, "buses");
  // People read classes counted from one, so index 1 appears as "class 2". Its name "Gate" comes
  // from the report document, which is why the result needs kReport.
  EXPECT_EQ(why.detail, "The check 'buses' failed on class 2 'Gate': said of buses.");
}

}  // namespace
