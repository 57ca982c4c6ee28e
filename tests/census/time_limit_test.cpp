/*
 * Feeds census::parseSeconds a table of texts and checks which it takes, with both ends of the
 * range, 0.001 and 1000000, included.
 */
#include "census/time_limit.h"

#include <gtest/gtest.h>

namespace {

TEST(TimeLimit, TakesPlainDecimalSecondsInRangeOnly) {
  const struct {
    const char* text;
    bool taken;
    double seconds;
  } cases[] = {
      {"30", true, 30},    {"0.5", true, 0.5},    {".25", true, 0.25},    {"2.", true, 2},
      {"2e3", true, 2000}, {"1E-3", true, 0.001}, {"1000000", true, 1e6}, {"0.001", true, 0.001},
      {"0", false, 0},     {"0.0009", false, 0},  {"1e-9", false, 0},     {"1000001", false, 0},
      {"1e308", false, 0}, {"1e999", false, 0},   {"0x10", false, 0},     {"-1", false, 0},
      {"+5", false, 0},    {"inf", false, 0},     {"nan", false, 0},      {"", false, 0},
      {".", false, 0},     {"5s", false, 0},      {"5 ", false, 0},       {"1e", false, 0},
      {"1e+", false, 0},   {"1,5", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A value no text in the table yields: a refused text must leave it untouched, so "0" expects
    // -1 here, and the table's 0 for refused rows is not compared.
    double seconds = -1;
    EXPECT_EQ(census::parseSeconds(c.text, seconds), c.taken);
    EXPECT_DOUBLE_EQ(seconds, c.taken ? c.seconds : -1);
  }
}

}  // namespace
