// The census's reading of the step channel: the last whole record, whatever
// the pieces the bytes come in, and nothing kept of what no probe writes.
#include "scan/step_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string lastOf(const std::vector<std::string>& pieces) {
  scan::StepReader reader;
  for (const std::string& piece : pieces) reader.add(piece.data(), piece.size());
  return reader.last();
}

TEST(StepReader, KeepsTheLastWholeRecord) {
  const std::string record64(scan::StepReader::kLongestRecord, 'r');
  const std::string record65(scan::StepReader::kLongestRecord + 1, 'r');
  struct Case {
    const char* label;
    std::vector<std::string> pieces;
    std::string last;
  } cases[] = {
      {"nothing", {}, ""},
      {"one", {"load\n"}, "load"},
      {"each step", {"load\ninit\nfactory\ninfo\nclass 0\nclass 1\nrelease\n"}, "release"},
      {"a record split across reads", {"load\nin", "", "it", "\nfac"}, "init"},
      {"a line end alone", {"load\ninit", "\n"}, "init"},
      {"the last one has no line end yet", {"load\ninit\nfactory"}, "init"},
      {"the longest kept", {"load\n" + record64 + "\n"}, record64},
      {"one longer dropped", {"load\n" + record65 + "\n"}, "load"},
      {"one longer, grown piece by piece",
       {"load\n", std::string(40, 'x'), std::string(40, 'x'), "\n"},
       "load"},
      {"the record after an overlong one", {"init\n" + record65, "x\nfactory\n"}, "factory"},
      {"an empty record", {"init\n\n"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lastOf(c.pieces), c.last) << c.label;
}

// A flood, with or without line ends, keeps nothing but one short record.
TEST(StepReader, AFloodKeepsNoMoreThanOneRecord) {
  scan::StepReader reader;
  const std::string junk(1 << 20, 'j');
  for (int i = 0; i < 16; ++i) reader.add(junk.data(), junk.size());
  const std::string records = "class 1\n" + std::string(1 << 16, '\n') + "class 2\n";
  reader.add(records.data(), records.size());
  EXPECT_EQ(reader.last(), "class 2");
  for (int i = 0; i < 16; ++i) reader.add(junk.data(), junk.size());
  EXPECT_EQ(reader.last(), "class 2");
}

}  // namespace
