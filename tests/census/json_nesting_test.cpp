/*
 * Checks a nesting limit that is applied to raw text, without parsing: the text need not be valid
 * JSON or even readable.
 */
#include "census/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonNesting, CountsBracketsOutsideStringsOnly) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t limit;
    bool within;
  };
  // The limit is inclusive: an array inside an object passes at 2. In "]]]][[" a depth that sank
  // to -4 would only climb back to -2 and wrongly pass a limit of 1.
  const Case cases[] = {
      {"flat", R"({"a":1,"b":[1,2]})", 2, true},
      {"one too deep", R"({"a":[[1]]})", 2, false},
      {"mixed kinds", "[{\"a\":[{}]}]", 4, true},
      {"mixed kinds, one less", "[{\"a\":[{}]}]", 3, false},
      {"siblings do not add up", "[[],[],[[]]]", 3, true},
      {"brackets in a string", R"(["[[[[{{{{"])", 1, true},
      {"escaped quote keeps the string open", R"(["\"[[[["])", 1, true},
      {"escaped backslash closes it", R"(["\\",[[[]]]])", 3, false},
      {"unclosed string", R"(["[[[[)", 1, true},
      {"closers first do not go below zero", "]]]][[", 1, false},
      {"binary", std::string("\xff\0[\x01", 4), 1, true},
      {"empty", "", 0, true},
      {"deep", std::string(100000, '[') + std::string(100000, ']'), 64, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(census::nestsWithin(c.text, c.limit), c.within) << c.what;
  }
}

}  // namespace
