#include "census/output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "census/table_cell.h"
#include "json_document.h"

namespace {

using census::Json;
using census::ModuleResult;
using census::Status;

std::vector<ModuleResult> sample() {
  ModuleResult ok;
  ok.path = "/plugins/Good.vst3";
  ok.status = Status::ok;
  ok.document = R"({"vendor":"Acme\nLtd","classes":[{"name":"a"},{"name":"b"}]})";
  ok.cached = true;
  ModuleResult crashed;
  crashed.path = "/plugins/Caf\xC3\xA9.vst3";
  crashed.status = Status::crashed;
  crashed.signalled = true;
  crashed.code = 11;
  crashed.stderrText = "bad \xFF byte";
  ModuleResult hung;
  hung.path = "/h.vst3";
  hung.status = Status::timeout;
  return {ok, crashed, hung};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

TEST(Output, JsonLinesParseOneEach) {
  const auto results = sample();
  const Json ok = Json::parse(census::jsonLine(results[0]));
  EXPECT_EQ(ok["path"], "/plugins/Good.vst3");
  EXPECT_EQ(ok["status"], "ok");
  EXPECT_EQ(ok["exit"], 0);
  EXPECT_EQ(ok["document"]["classes"].size(), 2u);
  EXPECT_EQ(ok["cached"], true);
  const std::string line = census::jsonLine(results[1]);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const Json crashed = Json::parse(line);  // the stray byte is replaced
  EXPECT_EQ(crashed["signal"], 11);
  EXPECT_FALSE(crashed.contains("exit"));
  EXPECT_TRUE(crashed["document"].is_null());
  EXPECT_EQ(crashed["stderr"], "bad \xEF\xBF\xBD byte");
  const Json hung = Json::parse(census::jsonLine(results[2]));
  EXPECT_FALSE(hung.contains("exit") || hung.contains("signal"));
}

TEST(Output, JsonDocumentHoldsEveryResultInOrder) {
  const Json document = Json::parse(census_test::jsonDocument(sample(), "9.9"));
  EXPECT_EQ(document["probe"], "9.9");
  ASSERT_EQ(document["modules"].size(), 3u);
  EXPECT_EQ(document["modules"][2]["status"], "timeout");
  EXPECT_EQ(Json::parse(census_test::jsonDocument({}, "1"))["modules"].size(), 0u);
}

TEST(Output, TableHasAlignedColumnsAndCounts) {
  const auto rows = lines(census::table(sample()));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].rfind("MODULE", 0), 0u);
  // Every column starts where its heading does, counting characters.
  const std::size_t vendorColumn = rows[0].find("VENDOR");
  EXPECT_EQ(rows[1].find("Acme Ltd"), vendorColumn);  // the line feed would break the row
  EXPECT_EQ(rows[3].find("-"), vendorColumn);
  EXPECT_EQ(rows[2].find("-"), vendorColumn + 1);  // "é" is two bytes, one column
  EXPECT_NE(rows[1].find("2"), std::string::npos);
  EXPECT_NE(rows[1].find("ok (cached)"), std::string::npos);
  EXPECT_NE(rows[2].find("crashed"), std::string::npos);
  EXPECT_EQ(rows[4], "3 modules: 1 crashed, 1 ok, 1 timeout");
  EXPECT_EQ(lines(census::table({})).back(), "0 modules");
}

// What was found is said under the row it belongs to, and the class-ID
// conflicts close the table before the count.
TEST(Output, TableSaysWhyUnderTheRowAndConflictsBeforeTheCount) {
  auto results = sample();
  results[0].notes = {"No classes."};
  results[0].moduleinfo.state = census::ModuleInfoCheck::State::differs;
  results[0].moduleinfo.differences = {{"AB", "name", "Old\nName", "New"},
                                       {"CD", "class", nullptr, "Only Here"}};
  results[1].reason = "crashed";
  results[1].detail = "The probe ended\twith SIGSEGV.";
  results[2].moduleinfo.state = census::ModuleInfoCheck::State::unreadable;
  results[2].moduleinfo.why = "line 3, column 1: unexpected '}'";
  const std::vector<census::ConflictGroup> conflicts = {
      {"AB", {"/plugins/Good.vst3", "/h.vst3"}, 3}};
  const auto rows = lines(census::table(results, conflicts));
  ASSERT_EQ(rows.size(), 11u) << census::table(results, conflicts);
  EXPECT_EQ(rows[2], "    note: No classes.");
  EXPECT_EQ(
      rows[3],
      R"(    moduleinfo.json differs: class AB name: "Old\nName" in the file, "New" from the factory)");
  EXPECT_EQ(
      rows[4],
      R"(    moduleinfo.json differs: class CD ("Only Here") is reported by the factory but not listed in the file)");
  EXPECT_NE(rows[5].find("crashed"), std::string::npos);
  EXPECT_EQ(rows[6], "    why: The probe ended with SIGSEGV.");  // no tab to break the layout
  EXPECT_EQ(rows[8], "    moduleinfo.json is unreadable: line 3, column 1: unexpected '}'");
  EXPECT_EQ(rows[9], "class ID AB is declared by 3 classes, in: /plugins/Good.vst3, /h.vst3");
  EXPECT_EQ(rows[10], "3 modules: 1 crashed, 1 ok, 1 timeout");
}

// What a module's report says is cut to a sane width, never splitting a
// code point; the path, which the user needs whole, is not.
TEST(Output, ReportCellsAreCutToASaneWidth) {
  const struct {
    std::string text;
    std::string shown;
  } cells[] = {
      {std::string(60, 'v'), std::string(60, 'v')},
      {std::string(61, 'v'), std::string(59, 'v') + "\xE2\x80\xA6"},
      {std::string(20 << 20, 'v'), std::string(59, 'v') + "\xE2\x80\xA6"},
      {std::string(58, 'v') + "\xC3\xA9\xC3\xA9\xC3\xA9",
       std::string(58, 'v') + "\xC3\xA9\xE2\x80\xA6"},
      {"", ""},
  };
  for (const auto& c : cells) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(census::clippedCell(c.text), c.shown);
  }

  ModuleResult forged;
  forged.path = "/plugins/" + std::string(200, 'p') + ".vst3";
  forged.status = Status::ok;
  const std::string huge(1 << 20, 'x');
  forged.document =
      census::Json{{"vendor", huge}, {"classes", {{{"name", huge}, {"category", huge}}}}}.dump();
  const std::string text = census::table({forged}, {}, false, true);
  EXPECT_LT(text.size(), 1000u) << text.substr(0, 1000);
  EXPECT_NE(text.find(forged.path), std::string::npos);
}

TEST(Output, FindingsAreOutputOnly) {
  ModuleResult result = sample()[1];
  result.step = "class 3";
  result.reason = "crashed";
  result.detail = "Why.";
  result.notes = {"A note."};
  result.moduleinfo.state = census::ModuleInfoCheck::State::matches;
  result.moduleinfo.file = "/m.vst3/Contents/Resources/moduleinfo.json";
  result.moduleinfo.compatibility = Json::parse(R"([{"new":"AB","old":["CD"]}])");
  result.conflicts = {{"AB", 1}};
  const Json line = Json::parse(census::jsonLine(result));
  EXPECT_EQ(line["step"], "class 3");
  EXPECT_EQ(line["reason"], "crashed");
  EXPECT_EQ(line["detail"], "Why.");
  EXPECT_EQ(line["notes"], Json::parse(R"(["A note."])"));
  EXPECT_EQ(
      line["moduleinfo"],
      Json::parse(R"({"state":"matches","file":"/m.vst3/Contents/Resources/moduleinfo.json"})"));
  EXPECT_EQ(line["compatibility"], result.moduleinfo.compatibility);
  EXPECT_EQ(line["conflicts"], Json::parse(R"([{"id":"AB","classes":1}])"));
  // The cache keeps what the probe's run told, not what this run found.
  const Json entry = Json::parse(census::resultJson(result, census::DocumentForm::text, false));
  EXPECT_EQ(entry["reason"], "crashed");
  EXPECT_EQ(entry["step"], "class 3");
  for (const char* member : {"notes", "moduleinfo", "compatibility", "conflicts", "cached"}) {
    EXPECT_FALSE(entry.contains(member)) << member;
  }
}

TEST(Output, ConflictsLineClosesJsonLines) {
  EXPECT_EQ(
      census::conflictsLine({{"AB", {"/a"}, 2}, {"CD", {"/a", "/b"}, 2}}),
      R"({"conflicts":[{"id":"AB","classes":2,"modules":["/a"]},{"id":"CD","classes":2,"modules":["/a","/b"]}]})"
      "\n");
}

TEST(Output, ProgressLineFitsOneLine) {
  const std::string shortLine = census::progressLine(3, 10, "Foo.vst3");
  EXPECT_EQ(shortLine.rfind("\r[3/10] Foo.vst3 ", 0), 0u);
  const std::string longLine = census::progressLine(1, 2, std::string(300, 'x') + "\xC3\xA9");
  EXPECT_LE(longLine.size(), 81u);
  EXPECT_EQ(longLine.find('\n'), std::string::npos);
  // A character is shown whole or not at all.
  EXPECT_NE(census::progressLine(1, 2, std::string(71, 'x') + "\xC3\xA9").find("x\xC3\xA9 "),
            std::string::npos);
  EXPECT_EQ(census::progressLine(1, 2, std::string(72, 'x') + "\xC3\xA9").find('\xC3'),
            std::string::npos);
}

}  // namespace
