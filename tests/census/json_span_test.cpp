#include "census/json_span.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using census::jsonValueEnd;
using census::kNoJsonEnd;

TEST(JsonSpan, AValueEndsWhereItsBracketsCloseOutsideStrings) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t end;
  };
  // The end is the index just past the value: the object in the first row takes 17 characters, and
  // the comma after it is left out.
  const Case cases[] = {
      {"object", R"({"a":[1,{"b":2}]},)", 17},
      {"brackets in a string", R"(["]}]",1],)", 9},
      {"escaped quote", R"("a\"b",)", 6},
      {"escaped backslash ends the string", R"("a\\",1)", 5},
      {"number", "123,", 3},
      {"literal at the end", "true", 4},
      {"unclosed object", R"({"a":[1,2)", kNoJsonEnd},
      {"unclosed string", R"(["a)", kNoJsonEnd},
      {"nothing", "", kNoJsonEnd},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonValueEnd(c.text, 0), c.end) << c.what;
}

// Bytes are passed over sixteen at a time: what ends a value is found at
// every place in such a run and across its edges, an escape split by one too.
TEST(JsonSpan, AnEndIsFoundAtEveryPlaceOfALongRun) {
  for (std::size_t pad = 0; pad < 40; ++pad) {
    const std::string run(pad, 'a');
    const struct {
      std::string text;
      std::size_t end;
    } cases[] = {
        {"\"" + run + "\",", pad + 2},
        {"\"" + run + "\\\"" + run + "\",", 2 * pad + 4},  // an escaped quote
        {"\"" + run + "\\\\\",", pad + 4},                 // an escaped backslash
        {"\"" + run + "\\\\\\\"\",", pad + 6},             // both, then the end
        {"[\"" + run + "]\"," + run + "]x", 2 * pad + 6},  // a bracket in a string
        {"{\"k\":[" + run + "{" + run + "}]}", 2 * pad + 10},
        {"[" + run, kNoJsonEnd},
        {"\"" + run + "\\\"", kNoJsonEnd},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonValueEnd(c.text, 0), c.end) << c.text;
  }
}

}  // namespace
