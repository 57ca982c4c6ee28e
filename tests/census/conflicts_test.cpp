/*
 * Checks how class IDs declared more than once are found, counted and written out. Each test
 * builds module results by hand, with a small JSON report as the document of each, and hands
 * pointers to them to findConflicts. That call answers in two places: it returns one group per
 * shared ID, and it writes a short entry into each result concerned. The output functions are then
 * given both the results and the groups, so the search has to run before them.
 */
#include "census/conflicts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "census/output.h"
#include "json_document.h"

namespace {

using census::ModuleResult;
using census::Status;

constexpr char kA[] = "0123456789ABCDEFFEDCBA9876543210";
constexpr char kB[] = "DEADBEEF0BADF00D123456789ABCDEF0";
constexpr char kC[] = "5A6E1C439B2F4D108E7A3B65C1D0F247";

// Both arguments are pasted into the JSON as they are, so a caller that wants a quote in the name
// must pass it already escaped.
std::string classRecord(const std::string& id, const std::string& name = "N") {
  return R"({"cid":")" + id + R"(","category":"Audio Module Class","name":")" + name + R"("})";
}

// The document is filled in whatever the status, so a crashed module can carry a report that would
// match if its status were ignored.
ModuleResult module(const std::string& path, const std::vector<std::string>& records,
                    Status status = Status::ok) {
  ModuleResult result;
  result.path = path;
  result.status = status;
  std::string classes;
  // The comma goes in front of each record but the first, which is the one met while the text is
  // still empty.
  for (const std::string& record : records) classes += (classes.empty() ? "" : ",") + record;
  result.document = R"({"vendor":"V","classes":[)" + classes + "]}";
  return result;
}

// The results are taken by non-const reference because findConflicts writes their conflicts
// through these pointers. The vector must not grow while the pointers are in use, as that could
// move its elements.
std::vector<census::ConflictGroup> conflictsOf(std::vector<ModuleResult>& results) {
  std::vector<ModuleResult*> pointers;
  for (ModuleResult& result : results) pointers.push_back(&result);
  return census::findConflicts(pointers);
}

// A module's texts cannot pass for a class record: inside a string every
// quote is escaped.
TEST(Conflicts, ClassIdsAreReadFromRecordsOnly) {
  // The backslashes stay in this raw string, so the name holds a whole record with kA in it, in
  // escaped form. Reading it as a record would give three IDs instead of two.
  const std::string forged = R"(x{\"cid\":\")" + std::string(kA) + R"(\"})";
  const ModuleResult result = module("/m", {classRecord(kB, forged), classRecord(kC)});
  const auto ids = census::reportClassIds(result.document);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], kB);
  EXPECT_EQ(ids[1], kC);
  EXPECT_TRUE(census::reportClassIds(R"({"vendor":"V","classes":[]})").empty());
}

TEST(Conflicts, OneIdInTwoModulesIsToldOnBoth) {
  std::vector<ModuleResult> results = {module("/a", {classRecord(kA), classRecord(kB)}),
                                       module("/b", {classRecord(kC)}),
                                       module("/c", {classRecord(kA)})};
  const auto groups = conflictsOf(results);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].classId, kA);
  EXPECT_EQ(groups[0].paths, (std::vector<std::string>{"/a", "/c"}));
  // The group counts declarations over all its modules, here 1 + 1, while the entry in a result
  // counts that module's own.
  EXPECT_EQ(groups[0].classes, 2u);
  ASSERT_EQ(results[0].conflicts.size(), 1u);
  EXPECT_EQ(results[0].conflicts[0].classId, kA);
  EXPECT_EQ(results[0].conflicts[0].classes, 1u);
  EXPECT_TRUE(results[1].conflicts.empty());
  ASSERT_EQ(results[2].conflicts.size(), 1u);
  EXPECT_EQ(results[2].conflicts[0].classId, kA);
}

// A module that lies, one ID for every class, is told once, with the count:
// not a list as long as its report.
TEST(Conflicts, ManyTimesInOneModuleIsToldOnceWithTheCount) {
  std::vector<ModuleResult> results = {
      module("/a", std::vector<std::string>(1000, classRecord(kA))),
      module("/b", {classRecord(kB), classRecord(kA)})};
  const auto groups = conflictsOf(results);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].paths, (std::vector<std::string>{"/a", "/b"}));
  // 1000 declarations in the first module and 1 in the second. The paths still name each module
  // once.
  EXPECT_EQ(groups[0].classes, 1001u);
  ASSERT_EQ(results[0].conflicts.size(), 1u);
  EXPECT_EQ(results[0].conflicts[0].classes, 1000u);

  // One module is enough for a conflict when it declares the ID twice itself.
  std::vector<ModuleResult> alone = {module("/a", {classRecord(kA), classRecord(kA)})};
  ASSERT_EQ(conflictsOf(alone).size(), 1u);
  ASSERT_EQ(alone[0].conflicts.size(), 1u);
  EXPECT_EQ(alone[0].conflicts[0].classes, 2u);
}

// The same ID in other spellings, three modules deep, and only ok modules:
// a failed module's document is no report.
TEST(Conflicts, IdsCompareAsNumbersAndFailedModulesDoNotCount) {
  std::string lower = kA;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The lower-case spelling must join the group of kA. The crashed module declares kA too but
  // stays out, and the repeated text that is no hex ID must form no group, though its two
  // spellings are equal.
  std::vector<ModuleResult> results = {
      module("/a", {classRecord(kA)}), module("/b", {classRecord(lower)}),
      module("/c", {classRecord(kA)}), module("/d", {classRecord(kA)}, Status::crashed),
      module("/e", {classRecord("not-hex"), classRecord("not-hex")})};
  const auto groups = conflictsOf(results);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].classId, kA);
  EXPECT_EQ(groups[0].paths, (std::vector<std::string>{"/a", "/b", "/c"}));
  // This module wrote the ID in lower case, but its entry carries the group's upper-case form, so
  // the two can be matched as text.
  EXPECT_EQ(results[1].conflicts[0].classId, kA);
  EXPECT_TRUE(results[3].conflicts.empty());
}

// N modules sharing one ID: each is named once, in the ID's entry, and each
// module points to that entry by the ID. Listing the others on every module
// made a few thousand modules cost gigabytes.
TEST(Conflicts, OutputGrowsLinearlyWithTheModulesSharingAnId) {
  const auto outputFor = [](std::size_t count) {
    std::vector<ModuleResult> results;
    for (std::size_t i = 0; i < count; ++i) {
      // Starting at 100000 keeps the number at six digits, so every path has the same length and
      // the output size depends on the count alone.
      results.push_back(
          module("/plug-ins/module-" + std::to_string(100000 + i) + ".vst3", {classRecord(kA)}));
    }
    const auto groups = conflictsOf(results);
    // An ASSERT would not compile here, as it returns nothing from a lambda that returns a string.
    EXPECT_EQ(groups.size(), 1u);
    census::ScanSummary summary;
    summary.conflicts = groups;
    return census_test::jsonDocument(results, "1.0", groups) + census::table(results, groups) +
           census::endLine(summary);
  };
  const std::string one = outputFor(500), two = outputFor(1000);
  // Twice the modules may give at most 2.1 times the text. If each module listed the others, the
  // size would near four times. The multiplication comes first so that the integer division loses
  // less than a byte.
  EXPECT_LT(two.size(), one.size() * 21 / 10) << one.size() << " then " << two.size();
}

TEST(Conflicts, TheDocumentListsEachIdOnceAndModulesPointToIt) {
  std::vector<ModuleResult> results = {module("/a", {classRecord(kA), classRecord(kA)}),
                                       module("/b", {classRecord(kA)}),
                                       module("/c", {classRecord(kB)})};
  const auto groups = conflictsOf(results);
  const auto document = census::Json::parse(census_test::jsonDocument(results, "1.0", groups));
  // Three declarations are two from the first module and one from the second. Parsing both sides
  // keeps white space out of the comparison.
  EXPECT_EQ(document["conflicts"],
            census::Json::parse(R"([{"cid":")" + std::string(kA) +
                                R"(","declarations":3,"modules":["/a","/b"]}])"));
  EXPECT_EQ(document["modules"][0]["conflicts"],
            census::Json::parse(R"([{"cid":")" + std::string(kA) + R"(","declarations":2}])"));
  EXPECT_EQ(document["modules"][1]["conflicts"],
            census::Json::parse(R"([{"cid":")" + std::string(kA) + R"(","declarations":1}])"));
  EXPECT_FALSE(document["modules"][2].contains("conflicts"));
  // No conflicts: an empty list in the document, no member in a result.
  std::vector<ModuleResult> apart = {module("/c", {classRecord(kB)})};
  const auto alone =
      census::Json::parse(census_test::jsonDocument(apart, "1.0", conflictsOf(apart)));
  EXPECT_EQ(alone["conflicts"], census::Json::array());
  EXPECT_FALSE(alone["modules"][0].contains("conflicts"));
}

}  // namespace
