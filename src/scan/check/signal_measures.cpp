/*
 * Each measure is a single pass over one channel, reading samples through Samples::at, which
 * widens 32-bit values to double so one loop serves both sizes. Levels arrive in dBFS and are
 * turned into linear amplitudes once, before the loop.
 */
#include "scan/check/signal_measures.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace scan {
namespace {

// For example, -20 dBFS gives 0.1 and 0 dBFS gives 1.0.
double amplitudeOf(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

}  // namespace

std::ptrdiff_t firstNonFinite(const Samples& samples) {
  for (std::size_t i = 0; i < samples.count; ++i) {
    if (!std::isfinite(samples.at(i))) return static_cast<std::ptrdiff_t>(i);
  }
  return kNone;
}

std::size_t denormalCount(const Samples& samples) {
  // The limit follows the stored size, because a denormal float becomes a normal number once
  // widened: 1e-40 counts in 32-bit samples but not in 64-bit ones.
  const double smallest = samples.wide ? DBL_MIN : FLT_MIN;
  std::size_t count = 0;
  for (std::size_t i = 0; i < samples.count; ++i) {
    const double magnitude = std::fabs(samples.at(i));
    if (magnitude != 0 && magnitude < smallest) ++count;
  }
  return count;
}

double peakDbfs(const Samples& samples) {
  double peak = 0;
  for (std::size_t i = 0; i < samples.count; ++i) {
    const double magnitude = std::fabs(samples.at(i));
    if (std::isfinite(magnitude) && magnitude > peak) peak = magnitude;
  }
  return peak > 0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

std::ptrdiff_t impulsePeak(const Samples& samples, double floorDbfs) {
  const double floor = amplitudeOf(floorDbfs);
  double peak = 0;
  std::ptrdiff_t where = kNone;
  for (std::size_t i = 0; i < samples.count; ++i) {
    const double magnitude = std::fabs(samples.at(i));
    // Strictly greater, so the earliest of equal peaks is kept.
    if (std::isfinite(magnitude) && magnitude > peak) {
      peak = magnitude;
      where = static_cast<std::ptrdiff_t>(i);
    }
  }
  return peak >= floor ? where : kNone;
}

std::size_t samplesAbove(const Samples& samples, std::size_t from, double levelDbfs) {
  const double level = amplitudeOf(levelDbfs);
  // Walks back from the end and stops at the last loud sample: with from 4 and that sample at
  // index 7, i is 8 and the result 4.
  for (std::size_t i = samples.count; i > from; --i) {
    const double magnitude = std::fabs(samples.at(i - 1));
    // Not finite counts as above: a tail that ends in NaN has not ended.
    if (!(magnitude <= level)) return i - from;
  }
  return 0;
}

}  // namespace scan
