#include "census/diagnosis/diagnosis.h"

#include <gtest/gtest.h>

#include <string>

#include "census/classify.h"

namespace {

using census::ModuleResult;
using census::Status;

TEST(Diagnosis, StepsReadAsWords) {
  const struct {
    const char* step;
    const char* words;
  } cases[] = {
      {"load", "loading the module"},
      {"init", "in the module's init entry point"},
      {"factory", "in the factory entry point (GetPluginFactory)"},
      {"info", "reading the factory's info"},
      {"class 0", "reading class record 0"},
      {"class 12", "reading class record 12"},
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
  EXPECT_NE(crash.detail.find("while reading class record 2"), std::string::npos) << crash.detail;
  EXPECT_NE(crash.detail.find(platform::faultName(false, 0xC0000005)), std::string::npos);

  const census::Diagnosis hung = census::diagnose({}, ended(Status::timeout, "init"));
  EXPECT_EQ(hung.reason, "timeout");
  EXPECT_NE(hung.detail.find("2.5 s"), std::string::npos) << hung.detail;
  EXPECT_NE(hung.detail.find("still in the module's init entry point"), std::string::npos)
      << hung.detail;

  // No step told: nothing made up.
  const census::Diagnosis silent = census::diagnose({}, ended(Status::timeout, ""));
  EXPECT_EQ(silent.detail.find("still"), std::string::npos) << silent.detail;
}

TEST(Diagnosis, AMemoryLimitIsNamedInTheCrash) {
  ModuleResult crashed = ended(Status::crashed, "init");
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
    EXPECT_EQ(diagnosis.detail.empty(), c.status == Status::ok) << c.reason;
  }
}

}  // namespace
