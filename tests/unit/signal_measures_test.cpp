// The signal measures on small buffers of both sample sizes.
#include "scan/check/signal_measures.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using scan::kNone;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The same values as 32- and 64-bit samples: each measure must agree.
struct Buffers {
  std::vector<float> narrow;
  std::vector<double> wide;
  explicit Buffers(const std::vector<double>& values)
      : narrow(values.begin(), values.end()), wide(values) {}
  // The result points into these vectors, so the Buffers object must outlive its use. The size
  // counts samples, not bytes, and the flag says which type the pointer leads to.
  scan::Samples samples(bool isWide) const {
    return isWide ? scan::Samples{wide.data(), wide.size(), true}
                  : scan::Samples{narrow.data(), narrow.size(), false};
  }
};

// The answer is the index of the first NaN or infinity of either sign: {0, 0, inf, NaN} gives 2.
// An empty buffer gives kNone, not 0.
TEST(SignalMeasures, FirstNonFinite) {
  struct Case {
    std::vector<double> values;
    std::ptrdiff_t expected;
  } cases[] = {
      {{}, kNone}, {{0, 0.5, -1}, kNone}, {{kNan}, 0}, {{0, 0, kInf, kNan}, 2}, {{0, -kInf}, 1},
  };
  for (const Case& c : cases) {
    const Buffers buffers(c.values);
    for (bool wide : {false, true}) {
      EXPECT_EQ(scan::firstNonFinite(buffers.samples(wide)), c.expected) << wide;
    }
  }
}

// Buffers is not used here because the two sizes rightly disagree on the same value. Zero and the
// smallest normal number, FLT_MIN or DBL_MIN, do not count, which leaves two denormals in each
// list.
TEST(SignalMeasures, DenormalsAreCountedForTheirOwnSize) {
  // FLT_MIN / 4 is denormal as a float and normal as a double.
  const std::vector<float> narrow = {0.0f, FLT_MIN / 4, -FLT_MIN / 8, FLT_MIN, 1.0f};
  EXPECT_EQ(scan::denormalCount({narrow.data(), narrow.size(), false}), 2u);
  const std::vector<double> wide = {0.0, FLT_MIN / 4, DBL_MIN / 2, -DBL_MIN / 4, DBL_MIN};
  EXPECT_EQ(scan::denormalCount({wide.data(), wide.size(), true}), 2u);
}

TEST(SignalMeasures, PeakInDbfs) {
  struct Case {
    std::vector<double> values;
    double expected;
  } cases[] = {
      {{}, -kInf},
      {{0, 0}, -kInf},
      {{0.5, -1.0}, 0.0},
      {{0.1}, -20.0},
      {{kNan, 0.001, kInf}, -60.0},  // what is not finite is told elsewhere
  };
  for (const Case& c : cases) {
    const Buffers buffers(c.values);
    for (bool wide : {false, true}) {
      const double peak = scan::peakDbfs(buffers.samples(wide));
      // Infinity needs its own check: the difference of two equal infinities is NaN, which
      // EXPECT_NEAR would reject.
      if (std::isinf(c.expected)) {
        EXPECT_TRUE(std::isinf(peak) && peak < 0) << wide;
      } else {
        // The tolerance covers rounding, since 0.1 and 0.001 have no exact binary form and differ
        // slightly between float and double.
        EXPECT_NEAR(peak, c.expected, 1e-4) << wide;
      }
    }
  }
}

// The result is the index of the largest magnitude, the earliest one on a tie. A floor of -120
// dBFS is 1e-6, so a peak of 1e-7, at -140 dBFS, counts as none.
TEST(SignalMeasures, ImpulsePeak) {
  std::vector<double> delayed(200, 0.0);
  delayed[128] = 0.9;
  delayed[129] = -0.5;  // a filter's smear after the peak
  struct Case {
    const char* name;
    std::vector<double> values;
    double floorDbfs;
    std::ptrdiff_t expected;
  } cases[] = {
      {"at once", {1, 0, 0}, -120, 0},
      {"delayed", delayed, -120, 128},
      {"negative peak", {0.2, -0.8, 0.3}, -120, 1},
      {"first of equal peaks", {0, 0.5, 0.5}, -120, 1},
      {"silence", {0, 0, 0}, -120, kNone},
      {"below the floor", {0, 1e-7, 0}, -120, kNone},
      {"NaN is no peak", {kNan, 0.25}, -120, 1},
  };
  for (const Case& c : cases) {
    const Buffers buffers(c.values);
    for (bool wide : {false, true}) {
      EXPECT_EQ(scan::impulsePeak(buffers.samples(wide), c.floorDbfs), c.expected)
          << c.name << " " << wide;
    }
  }
}

// Measures the length from the start index through the last sample above the level, quieter ones
// between included. At -60 dBFS, or 0.001, the last such sample of {1, 0.5, 0, 0.01, 0} is at
// index 3: 4 samples from index 0, 2 from index 2.
TEST(SignalMeasures, SamplesAboveALevel) {
  std::vector<double> ringing(100, 0.0);
  // Powers of 0.5 are exact in both sample sizes, so float and double cross the level at the same
  // index.
  for (int i = 0; i < 60; ++i) ringing[i] = std::pow(0.5, i);  // -6 dB a sample
  struct Case {
    const char* name;
    std::vector<double> values;
    std::size_t from;
    double levelDbfs;
    std::size_t expected;
  } cases[] = {
      {"nothing after", {1, 0, 0}, 1, -120, 0},
      {"silence", {0, 0, 0, 0}, 0, -120, 0},
      {"last above the level", {1, 0.5, 0, 0.01, 0}, 0, -60, 4},
      {"from later on", {1, 0.5, 0, 0.01, 0}, 2, -60, 2},
      {"decay to -120 dBFS", ringing, 0, -120, 20},  // 0.5^19 is above 1e-6, 0.5^20 below
      {"NaN has not ended", {1, 0, kNan, 0}, 0, -120, 3},
      {"to the end", {0, 1, 1}, 0, -120, 3},
  };
  for (const Case& c : cases) {
    const Buffers buffers(c.values);
    for (bool wide : {false, true}) {
      EXPECT_EQ(scan::samplesAbove(buffers.samples(wide), c.from, c.levelDbfs), c.expected)
          << c.name << " " << wide;
    }
  }
}

}  // namespace
