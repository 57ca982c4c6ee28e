// What the checks measure of a plug-in's output: pure functions over one
// channel's samples, in either sample size, that know nothing of plug-ins.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scan {

// A channel's samples as the plug-in wrote them: 32- or 64-bit floats.
struct Samples {
  const void* data = nullptr;
  std::size_t count = 0;
  bool wide = false;  // 64-bit

  double at(std::size_t index) const {
    return wide ? static_cast<const double*>(data)[index] : static_cast<const float*>(data)[index];
  }
};

constexpr std::ptrdiff_t kNone = -1;

// The first sample that is NaN or infinite; kNone when every one is finite.
std::ptrdiff_t firstNonFinite(const Samples& samples);

// Samples whose magnitude is below the smallest normal number of their size
// but not zero: they cost some processors a hundred times the time.
std::size_t denormalCount(const Samples& samples);

// The peak level in dBFS (1.0 is 0 dBFS); -infinity for silence. Samples that
// are not finite are left out: they are told apart (firstNonFinite).
double peakDbfs(const Samples& samples);

// Where an impulse's response peaks: the first sample of the largest
// magnitude, when that is at least `floorDbfs`; kNone otherwise (a gate or a
// plug-in that gives nothing back from an impulse).
std::ptrdiff_t impulsePeak(const Samples& samples, double floorDbfs);

// How many samples after `from` the output stays above `levelDbfs`: the
// distance from `from` to the last sample above the level, plus one; 0 when
// none after `from` is above it.
std::size_t samplesAbove(const Samples& samples, std::size_t from, double levelDbfs);

}  // namespace scan
