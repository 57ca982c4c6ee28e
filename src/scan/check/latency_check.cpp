// latency: where an impulse's response peaks, against the latency claimed
// after activation. The response is kept for the tail check.
#include <cstdlib>

#include "scan/check/checks.h"

namespace scan {

report::CheckRecord checkLatency(CheckContext& context, CheckState& state) {
  if (!state.runnable) return checkOutcome("latency", "skipped", "no sample size is offered");
  // Set up as the processing check left it, and in blocks of the largest
  // size, as hosts give them: some plug-ins (a partitioned convolution) pass
  // their input through unprocessed in blocks of another size.
  context.caseName = "48k b" + std::to_string(kCheckMaxFrames);
  if (CheckedInstance* instance = state.shared.at(context, 48000, kCheckMaxFrames, state.wide)) {
    state.impulse = measureImpulse(context, *instance, kCheckMaxFrames, state.wide, Follow::tail);
    if (!state.impulse.failure.empty()) state.shared.drop();
  } else {
    state.impulse.failure = "it did not start: " + state.shared.failure();
  }
  context.caseName.clear();
  const ImpulseResponse& response = state.impulse;
  if (!response.failure.empty()) {
    return checkOutcome("latency", "skipped", "not measured: " + response.failure);
  }
  const std::ptrdiff_t peak = responsePeak(response);
  if (peak == kNone) {
    return checkOutcome("latency", "skipped",
                        "it gives nothing back from an impulse (a gate or a generator)");
  }
  const std::int64_t claimed = response.claimedLatency;
  const std::int64_t off = static_cast<std::int64_t>(peak) - claimed;
  report::CheckRecord record;
  if (std::llabs(off) <= kLatencyTolerance) {
    state.latencyHeld = true;
    record =
        checkOutcome("latency", "pass",
                     "an impulse comes out after " + std::to_string(peak) + " samples, as claimed");
  } else {
    record = checkOutcome("latency", "fail",
                          "claims " + std::to_string(claimed) +
                              " samples of latency, but an "
                              "impulse comes out after " +
                              std::to_string(peak) + ": its audio ends up misaligned in hosts");
  }
  record.measure("latencyClaimed", claimed);
  record.measure("latencyMeasured", static_cast<std::int64_t>(peak));
  return record;
}

}  // namespace scan
