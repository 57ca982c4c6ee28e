#include "census/output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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
  const Json document = Json::parse(census::jsonDocument(sample(), "9.9"));
  EXPECT_EQ(document["probe"], "9.9");
  ASSERT_EQ(document["modules"].size(), 3u);
  EXPECT_EQ(document["modules"][2]["status"], "timeout");
  EXPECT_EQ(Json::parse(census::jsonDocument({}, "1"))["modules"].size(), 0u);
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
