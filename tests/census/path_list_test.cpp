#include "census/path_list.h"

#include <gtest/gtest.h>

namespace {

using Paths = std::vector<std::string>;

TEST(PathList, SplitsLinesOrNulSeparatedNames) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool nul;
    Paths paths;
  } cases[] = {
      {"", false, {}},
      {"\n\n", false, {}},
      {"/a.vst3", false, {"/a.vst3"}},
      {"/a.vst3\n/b.vst3\n", false, {"/a.vst3", "/b.vst3"}},
      {"C:\\a.vst3\r\nC:\\b c.vst3\r\n", false, {"C:\\a.vst3", "C:\\b c.vst3"}},
      {"/a.vst3\n\n/b.vst3", false, {"/a.vst3", "/b.vst3"}},
      // Spaces are part of a name; only the line end is taken off.
      {" /a.vst3 \n", false, {" /a.vst3 "}},
      // A line's CR is taken only from its end.
      {"/a\r.vst3\n", false, {"/a\r.vst3"}},
      {"/a.vst3\0/b.vst3\0"s, true, {"/a.vst3", "/b.vst3"}},
      // Under -0 a line end is part of a name, CR too.
      {"/odd\nname.vst3\0/c\r\0"s, true, {"/odd\nname.vst3", "/c\r"}},
      {"\0\0"s, true, {}},
      {"/x.vst3", true, {"/x.vst3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(census::splitPathList(c.text, c.nul), c.paths) << c.text;
  }
}

}  // namespace
