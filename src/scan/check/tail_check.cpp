// tail: how long the output stays above -120 dBFS after an impulse's peak,
// against the tail claimed after activation. A host that stops processing a
// silent track cuts what rings past the claim.
#include <cmath>
#include <cstdio>

#include "scan/check/checks.h"

namespace scan {
namespace {

// A claim of this value means a tail without end. It is tested on the raw sample count, before any
// division by the rate.
constexpr std::uint32_t kInfiniteTail = 0xFFFFFFFFu;

std::string seconds(double value) {
  // Three significant digits, so 1.23456 becomes "1.23 s" and 0.00042 becomes "0.00042 s".
  char text[32];
  std::snprintf(text, sizeof text, "%.3g s", value);
  return text;
}

}  // namespace

report::CheckRecord checkTail(CheckContext&, CheckState& state) {
  const ImpulseResponse& response = state.impulse;
  if (!state.runnable) return checkOutcome("tail", "skipped", "no sample size is offered");
  if (!response.failure.empty()) {
    return checkOutcome("tail", "skipped", "not measured: " + response.failure);
  }
  const std::ptrdiff_t peak = responsePeak(response);
  if (peak == kNone) {
    return checkOutcome("tail", "skipped", "it gives nothing back from an impulse");
  }
  Samples samples;
  samples.data = response.envelope.data();
  samples.count = response.envelope.size();
  samples.wide = true;
  // A count of samples over the rate: 24000 samples at 48000 Hz are 0.5 s.
  const double measured =
      static_cast<double>(samplesAbove(samples, static_cast<std::size_t>(peak), kSilenceDbfs)) /
      response.rate;
  const bool infinite = response.claimedTail == kInfiniteTail;
  // The claim is in samples too. Without the special case, the endless claim would read as some
  // 89478 s at 48000 Hz.
  const double claimed = infinite ? HUGE_VAL : response.claimedTail / response.rate;
  report::CheckRecord record;
  // A capped measurement is a floor, so its wording must not pass for the true length.
  const std::string ringing = response.capped ? "at least " + seconds(measured) : seconds(measured);
  // An endless claim passes whatever was measured; a finite one may be overrun by the grace.
  if (infinite || measured <= claimed + kTailGraceSeconds) {
    record = checkOutcome(
        "tail", "pass",
        "rings for " + ringing +
            (infinite ? ", claims an endless tail" : ", within its claim of " + seconds(claimed)));
  } else if (response.claimedTail == 0) {
    // A zero claim gets here once the ringing exceeds the grace alone.
    record = checkOutcome("tail", "warn",
                          "claims no tail but rings for " + ringing +
                              ": a host that stops processing silent tracks cuts it");
  } else {
    record = checkOutcome("tail", "warn",
                          "claims a tail of " + seconds(claimed) + " but rings for " + ringing +
                              ": a host that stops processing silent tracks cuts it");
  }
  record.measure("tailClaimed", infinite ? HUGE_VAL : claimed);
  record.measure("tailMeasured", measured);
  return record;
}

}  // namespace scan
