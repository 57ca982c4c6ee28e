/*
 * Checks how the end of a module probe is put into words. describeStep turns the probe's step into
 * a phrase, with class names when it is given the report, and diagnose turns a ModuleResult into a
 * short reason and a longer detail. Most results come from ended(), and a test then sets the code
 * or stderr text it is about. Reasons are compared whole, but details only by the parts that
 * matter, so the wording around those parts is free to change.
 */
#include "census/diagnosis/diagnosis.h"

#include <gtest/gtest.h>

#include <string>

#include "census/classify.h"
#include "platform/module_files.h"

namespace {

using census::ModuleResult;
using census::Status;

// An unrecognised step has to give an empty string, not a partial phrase. The number shown is the
// step's number plus one: "class 2147483647" must read as 2147483648, which no longer fits a
// signed 32-bit integer, so the sum needs a wider type.
TEST(Diagnosis, StepsReadAsWords) {
  const struct {
    const char* step;
    const char* words;
  } cases[] = {
      {"load", "loading the module"},
      {"init", "in the module's init entry point"},
      {"factory", "in the factory entry point (GetPluginFactory)"},
      {"info", "reading the factory's info"},
      // Counted from 1 in words, as moduleinfo.json's classes are.
      {"class 0", "reading class record 1"},
      {"class 12", "reading class record 13"},
      {"class 2147483647", "reading class record 2147483648"},
      {"class 99999999999", ""},  // more than a class count can be
      {"release", "in the factory's release after the report"},
      // What the probe does not say reads as no step at all.
      {"", ""},
      {"class", ""},
      {"class ", ""},
      {"class 1x", ""},
      {"class -1", ""},
      {"unload", ""},
      {"load ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(census::describeStep(c.step), c.words) << c.step;
}

TEST(Diagnosis, DeepStepsCountClassesFromOneWithTheirNames) {
  // The probe's steps count from 0; people, and every text, from 1.
  const std::string report =
      R"({"vendor":"V","classes":[{"cid":"A0","category":"Audio Module Class","name":"Comp"},)"
      R"({"cid":"A1","category":"Audio Module Class","name":"Bad"}]})";
  const struct {
    std::string step, document, words;
  } cases[] = {
      {"class 1: setActive", report, "in setActive of class 2 'Bad', in the deep scan"},
      {"class 0: process", report, "in process of class 1 'Comp', in the deep scan"},
      // A class the report does not hold, or no report: the number alone.
      {"class 7: terminate", report, "in terminate of class 8, in the deep scan"},
      {"class 1: setActive", "", "in setActive of class 2, in the deep scan"},
  };
  // The number in the step is an index into the report's classes: "class 1" picks the second
  // entry, 'Bad', and is shown as class 2. "class 7" is past the two entries, so the name is left
  // out and the number stays.
  for (const auto& c : cases) {
    EXPECT_EQ(census::describeStep(c.step, c.document), c.words) << c.step;
  }
}

ModuleResult ended(Status status, const std::string& step) {
  ModuleResult result;
  result.path = "/m.vst3";
  result.status = status;
  result.step = step;
  result.limit = 2.5;
  return result;
}

TEST(Diagnosis, CrashesAndTimeOutsNameTheStep) {
  ModuleResult crashed = ended(Status::crashed, "class 2");
  crashed.code = 0xC0000005;
  const census::Diagnosis crash = census::diagnose({}, crashed);
  EXPECT_EQ(crash.reason, "crashed");
  EXPECT_NE(crash.detail.find("while reading class record 3"), std::string::npos) << crash.detail;
  // The expected name is asked of platform::faultName, not written out, so the check holds on each
  // system.
  EXPECT_NE(crash.detail.find(platform::faultName(false, 0xC0000005)), std::string::npos);

  const census::Diagnosis hung = census::diagnose({}, ended(Status::timeout, "init"));
  EXPECT_EQ(hung.reason, "timeout");
  EXPECT_NE(hung.detail.find("2.5 s"), std::string::npos) << hung.detail;
  EXPECT_NE(hung.detail.find("still in the module's init entry point"), std::string::npos)
      << hung.detail;

  // No step told: nothing made up.
  const census::Diagnosis silent = census::diagnose({}, ended(Status::timeout, ""));
  // "still" is the word that leads into the step in a time-out's detail, so using it elsewhere in
  // that text would fail here.
  EXPECT_EQ(silent.detail.find("still"), std::string::npos) << silent.detail;
}

// Ends that the probe's code and step mark as something other than the
// module's own fault.
TEST(Diagnosis, CrashesThatAreNoFaultOfTheModule) {
  const bool windows = platform::kNativeImage.pe;
  // The code alone does not settle the reason: 0xC0000142 means system-resources with no step
  // told, but crashed once the step is "init".
  const struct {
    const char* what;
    std::uint32_t code;
    const char* step;
    const char* reason;  // where the system is Windows
  } cases[] = {
      {"desktop heap before any step", 0xC0000142, "", "system-resources"},
      {"commit limit while loading", 0xC000012D, "load", "system-resources"},
      {"desktop heap in the module's init", 0xC0000142, "init", "crashed"},
      {"delay-loaded library", 0xC06D007E, "init", "missing-dependency"},
      {"delay-loaded function", 0xC06D007F, "class 0", "unresolved-symbol"},
      {"access violation", 0xC0000005, "load", "crashed"},
  };
  for (const auto& c : cases) {
    ModuleResult crashed = ended(Status::crashed, c.step);
    crashed.code = c.code;
    const census::Diagnosis diagnosis = census::diagnose({}, crashed);
    // Other systems run the same rows, and there each one must stay a plain crash.
    EXPECT_EQ(diagnosis.reason, windows ? c.reason : "crashed") << c.what;
    EXPECT_NE(diagnosis.detail.find(platform::faultName(false, c.code)), std::string::npos)
        << diagnosis.detail;
  }
  // A module waiting for a person is told to be tried again.
  ModuleResult waiting = ended(Status::timeout, "init");
  // The status stays a time-out; the note in stderr is what adds the advice to the detail.
  waiting.stderrText = std::string(census::kWaitingForPersonNote) + " \"Activate\"\n";
  EXPECT_NE(census::diagnose({}, waiting).detail.find("tried again on the next run"),
            std::string::npos);
}

// No step told: the probe never reached the module, and the detail must not
// put it down to the module.
TEST(Diagnosis, AProbeThatEndedBeforeTheModuleSaysSo) {
  for (const Status status : {Status::crashed, Status::timeout}) {
    ModuleResult early = ended(status, "");
    early.signalled = true;
    early.code = 11;
    const std::string detail = census::diagnose({}, early).detail;
    EXPECT_NE(detail.find("before it reached the module"), std::string::npos) << detail;
    // The same status with a step told must lose the phrase, which shows that it hangs on the
    // empty step and not on the status.
    const std::string inModule = census::diagnose({}, ended(status, "load")).detail;
    EXPECT_EQ(inModule.find("before it reached"), std::string::npos) << inModule;
  }
}

TEST(Diagnosis, AMemoryLimitIsNamedInTheCrash) {
  ModuleResult crashed = ended(Status::crashed, "init");
  // Other output follows the note directly, so the note has to be found within the text, not
  // matched against the whole of it.
  crashed.stderrText = std::string(census::kMemoryLimitNote) + "module's words\n";
  EXPECT_NE(census::diagnose({}, crashed).detail.find("--memory-limit"), std::string::npos);
}

TEST(Diagnosis, EveryFailedStatusHasAReasonAndOkHasNone) {
  const struct {
    Status status;
    const char* reason;
  } cases[] = {
      {Status::nofactory, "no-factory-export"},
      {Status::factory, "null-factory"},
      {Status::crashed, "crashed"},
      {Status::timeout, "timeout"},
      {Status::badOutput, "bad-output"},
      {Status::ok, ""},
  };
  for (const auto& c : cases) {
    const census::Diagnosis diagnosis = census::diagnose({}, ended(c.status, ""));
    EXPECT_EQ(diagnosis.reason, c.reason);
    // One check covers both directions: a failure without a detail is wrong, and so is a detail
    // for ok.
    EXPECT_EQ(diagnosis.detail.empty(), c.status == Status::ok) << c.reason;
  }
}

}  // namespace
