/*
 * Checks what is added to a module's result after its probe: the note for an ok report with an
 * empty class list, and the reason for a failure. Both calls change the result in place and read
 * its status first, so each test sets that before calling.
 */
#include "census/findings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using census::ModuleResult;
using census::Status;

TEST(Findings, OnlyAnOkReportWithoutClassesGetsTheNote) {
  const struct {
    Status status;
    const char* document;
    bool noted;
  } cases[] = {
      {Status::ok, R"({"vendor":"V","classes":[]})", true},
      {Status::ok, R"({"vendor":"","classes":[]})", true},
      {Status::ok, R"({"vendor":"V","classes":[{"cid":"AB","name":"N"}]})", false},
      // Texts that end like an empty list, inside a class or a string.
      {Status::ok, R"({"vendor":"V","classes":[{"cid":"AB","name":"N","classes":[]}]})", false},
      {Status::ok, R"({"vendor":"V\",\"classes\":[]}","classes":[{"cid":"AB"}]})", false},
      {Status::crashed, R"({"vendor":"V","classes":[]})", false},
      {Status::load, "", false},
  };
  for (const auto& c : cases) {
    ModuleResult result;
    result.status = c.status;
    result.document = c.document;
    // The stale note shows that the list is replaced, not appended to: appending would leave two
    // notes in a noted case and one in the others, where 1 and 0 are expected.
    result.notes = {"left from an earlier run"};
    census::addFindings({}, result);
    EXPECT_EQ(result.notes.size(), c.noted ? 1u : 0u) << c.document;
    if (c.noted) {
      EXPECT_EQ(result.notes[0], census::kNoClassesNote);
    }
  }
}

TEST(Findings, ADiagnosisIsMadeOnceAndNeverForAnOkModule) {
  ModuleResult failed;
  failed.status = Status::factory;
  census::addDiagnosis({}, failed);
  EXPECT_EQ(failed.reason, "null-factory");
  failed.status = Status::crashed;  // a cached reason stands as it was stored
  census::addDiagnosis({}, failed);
  EXPECT_EQ(failed.reason, "null-factory");
  ModuleResult ok;
  ok.status = Status::ok;
  census::addDiagnosis({}, ok);
  EXPECT_TRUE(ok.reason.empty() && ok.detail.empty());
}

}  // namespace
