// reactivation: run, deactivated, set up at another rate and block size and
// run again, as hosts do when the session's settings change; the latency
// read each time, and the claim held to after the change.
#include <cstdlib>

#include "scan/check/checks.h"

namespace scan {

report::CheckRecord checkReactivation(CheckContext& context, CheckState& state) {
  if (!state.runnable) return checkOutcome("reactivation", "skipped", "no sample size is offered");
  const report::InstanceRecord& facts = *context.facts;
  context.caseName = "48k b512";
  CheckedInstance instance(context);
  if (!instance.create() || !instance.start(48000, 512, state.wide)) {
    return checkOutcome("reactivation", "fail", "it did not start: " + instance.failure());
  }
  ProcessBuffers buffers(channelsOf(facts.audioInputs), channelsOf(facts.audioOutputs), 512,
                         state.wide, false);
  for (int block = 0; block < 16; ++block) {
    buffers.prepare(512, Signal::noise, false);
    instance.process(buffers, 512);
  }
  const std::uint32_t before = instance.latency();
  instance.stop();
  context.caseName = "96k b256";
  if (!instance.start(96000, 256, state.wide)) {
    return checkOutcome("reactivation", "fail",
                        "did not start again at 96000 Hz: " + instance.failure());
  }
  // Every class runs again, whether or not an impulse passes through it.
  ProcessBuffers again(channelsOf(facts.audioInputs), channelsOf(facts.audioOutputs), 256,
                       state.wide, false);
  for (int block = 0; block < 16; ++block) {
    again.prepare(256, Signal::noise, false);
    const vst3::tresult answer = instance.process(again, 256);
    if (answer != vst3::kResultOk) {
      return checkOutcome(
          "reactivation", "fail",
          "after reactivation at 96000 Hz process said " + context.codeName(answer));
    }
    for (std::size_t bus = 0; bus < again.outputBuses(); ++bus) {
      for (std::size_t c = 0; c < again.outputChannels(bus); ++c) {
        if (firstNonFinite(again.output(bus, c)) == kNone) continue;
        return checkOutcome("reactivation", "fail",
                            "after reactivation at 96000 Hz its output bus " + std::to_string(bus) +
                                " channel " + std::to_string(c) + " is not finite");
      }
    }
  }
  const ImpulseResponse response = measureImpulse(context, instance, 256, state.wide, Follow::peak);
  context.caseName.clear();
  report::CheckRecord record;
  const std::ptrdiff_t peak = response.failure.empty() ? responsePeak(response) : kNone;
  // Output that is not finite is said by the failure, with where.
  const std::int64_t after = response.claimedLatency;
  if (!response.failure.empty() && !response.noPath) {
    record =
        checkOutcome("reactivation", "fail", "after reactivation at 96000 Hz " + response.failure);
  } else if (peak != kNone &&
             std::llabs(static_cast<std::int64_t>(peak) - after) > kLatencyTolerance) {
    record = checkOutcome("reactivation", "fail",
                          "after reactivation at 96000 Hz it claims " + std::to_string(after) +
                              " samples of latency, but an impulse comes out after " +
                              std::to_string(peak));
  } else {
    record = checkOutcome("reactivation", "pass",
                          "runs again at 96000 Hz in blocks of 256" +
                              std::string(peak != kNone ? ", its latency claim true" : ""));
  }
  record.measure("latencyBefore", static_cast<std::int64_t>(before));
  record.measure("latencyAfter", after);
  if (peak != kNone) record.measure("latencyMeasuredAfter", static_cast<std::int64_t>(peak));
  return record;
}

}  // namespace scan
