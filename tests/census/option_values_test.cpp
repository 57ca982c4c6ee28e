/*
 * Feeds tables of texts to the parsers of two option values and to the search for the option a
 * mistyped name was meant to be. Both parsers return whether the text is valid and write the
 * number through a reference, so each case checks the two together.
 */
#include "census/option_values.h"

#include <gtest/gtest.h>

namespace {

// The range is 1 to 1024 and the whole text has to be digits; leading zeros are allowed. The
// longest case does not fit in 64 bits and must fail rather than wrap round.
TEST(OptionValues, JobsAreWholeNumbersInRange) {
  struct Case {
    const char* text;
    bool valid;
    unsigned jobs;
  } cases[] = {
      {"1", true, 1},       {"8", true, 8},
      {"1024", true, 1024}, {"0008", true, 8},
      {"0", false, 0},      {"1025", false, 0},
      {"", false, 0},       {"abc", false, 0},
      {"4x", false, 0},     {" 4", false, 0},
      {"-1", false, 0},     {"+4", false, 0},
      {"2.0", false, 0},    {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // No case expects 77, so finding it afterwards shows that a refused text leaves the caller's
    // value alone.
    unsigned jobs = 77;
    EXPECT_EQ(census::parseJobs(c.text, jobs), c.valid) << c.text;
    EXPECT_EQ(jobs, c.valid ? c.jobs : 77u) << c.text;
  }
}

// The range is 0.001 to 1000000, both included. 1e999 is beyond a double, while 1e308 fits one and
// is refused by the range.
TEST(OptionValues, SecondsAreDecimalNumbersInRange) {
  struct Case {
    const char* text;
    bool valid;
    double seconds;
  } cases[] = {
      {"30", true, 30},       {"0.5", true, 0.5},    {"0.001", true, 0.001}, {"1e3", true, 1000},
      {"1000000", true, 1e6}, {"0", false, 0},       {"0.0009", false, 0},   {"1000001", false, 0},
      {"1e9", false, 0},      {"-1", false, 0},      {"", false, 0},         {"inf", false, 0},
      {"nan", false, 0},      {"0x10", false, 0},    {"5s", false, 0},       {" 5", false, 0},
      {"1..2", false, 0},     {"1e999", false, 0},   {".25", true, 0.25},    {"2.", true, 2},
      {"2e3", true, 2000},    {"1E-3", true, 0.001}, {"1e-9", false, 0},     {"1e308", false, 0},
      {"+5", false, 0},       {".", false, 0},       {"5 ", false, 0},       {"1e", false, 0},
      {"1e+", false, 0},      {"1,5", false, 0},
  };
  for (const auto& c : cases) {
    double seconds = -7;
    EXPECT_EQ(census::parseSeconds(c.text, seconds), c.valid) << c.text;
    EXPECT_EQ(seconds, c.valid ? c.seconds : -7) << c.text;
  }
}

TEST(OptionValues, ANearMissNamesTheOptionMeant) {
  // "--jsonl" and "--json" lie close together, so the nearer has to win: "--jsonll" is one letter
  // from the first and two from the second.
  const std::vector<std::string> known = {"--json",  "--jsonl", "--jobs", "-j",
                                          "--cache", "--deep",  "--from", "-0"};
  struct Case {
    const char* given;
    std::optional<std::string> meant;
  } cases[] = {
      {"--jsn", "--json"},       {"--josn", "--json"},
      {"--jsonll", "--jsonl"},   {"--deeep", "--deep"},
      {"--cach", "--cache"},     {"--fro", "--from"},
      {"--ca", "--cache"},    // the start of exactly one
      {"--j", std::nullopt},  // the start of three, and near none
      {"--xyzzy", std::nullopt}, {"--totally-else", std::nullopt},
      {"-x", std::nullopt},      {"plain.vst3", std::nullopt},
      {"", std::nullopt},        {"-", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(census::nearestOption(c.given, known), c.meant) << c.given;
  }
}

}  // namespace
