/*
 * Checks census::parseMemorySize on sizes with and without a binary suffix, up to the largest
 * 64-bit value and one past it.
 */
#include "census/memory_size.h"

#include <gtest/gtest.h>

namespace {

TEST(MemorySize, SuffixesAndWhatIsRefused) {
  struct Case {
    const char* text;
    bool valid;
    std::uint64_t bytes;
  } cases[] = {
      {"1", true, 1},
      {"4096", true, 4096},
      {"64k", true, 64ull << 10},
      {"256M", true, 256ull << 20},
      {"2G", true, 2ull << 30},
      {"2g", true, 2ull << 30},
      {"1T", true, 1ull << 40},
      {"16777215T", true, 16777215ull << 40},
      {"18446744073709551615", true, 18446744073709551615ull},
      {"16777216T", false, 0},  // 2^64
      {"18446744073709551616", false, 0},
      {"0", false, 0},
      {"0G", false, 0},
      {"", false, 0},
      {"G", false, 0},
      {"-1G", false, 0},
      {"1.5G", false, 0},
      {"2GB", false, 0},
      {"2 G", false, 0},
      {"2X", false, 0},
  };
  for (const Case& c : cases) {
    // The 7 shows that refused text leaves the output untouched. 16777215T is 2^64 - 2^40 and
    // fits; 16777216T would wrap to 0 if the shift went unchecked.
    std::uint64_t bytes = 7;
    EXPECT_EQ(census::parseMemorySize(c.text, bytes), c.valid) << c.text;
    EXPECT_EQ(bytes, c.valid ? c.bytes : 7u) << c.text;
  }
}

}  // namespace
