// reactivation: run, deactivated, set up at another rate and block size and
// run again, as hosts do when the session's settings change; the latency
// read each time, and the claim held to after the change.
#include <cstdlib>

#include "scan/check/checks.h"

namespace scan {
namespace {

// Before, set up as the checks before left it; blocks of the largest size
// each time.
constexpr double kBeforeRate = 48000, kAfterRate = 96000;
constexpr std::int32_t kBeforeBlock = kCheckMaxFrames, kAfterBlock = 256;
constexpr int kBlocks = 16;

// The blocks of noise after the change: a failure said, or empty.
std::string runAfter(CheckContext& context, CheckedInstance& instance, bool wide) {
  const report::InstanceRecord& facts = *context.facts;
  // Every class runs again, whether or not an impulse passes through it.
  ProcessBuffers buffers(channelsOf(facts.audioInputs), channelsOf(facts.audioOutputs), kAfterBlock,
                         wide, false);
  for (int block = 0; block < kBlocks; ++block) {
    buffers.prepare(kAfterBlock, Signal::noise, false);
    const vst3::tresult answer = instance.process(buffers, kAfterBlock);
    if (answer != vst3::kResultOk) return "process said " + context.codeName(answer);
    for (std::size_t bus = 0; bus < buffers.outputBuses(); ++bus) {
      for (std::size_t c = 0; c < buffers.outputChannels(bus); ++c) {
        if (firstNonFinite(buffers.output(bus, c)) == kNone) continue;
        return "its output bus " + std::to_string(bus) + " channel " + std::to_string(c) +
               " is not finite";
      }
    }
  }
  return std::string();
}

}  // namespace

report::CheckRecord checkReactivation(CheckContext& context, CheckState& state) {
  if (!state.runnable) return checkOutcome("reactivation", "skipped", "no sample size is offered");
  const report::InstanceRecord& facts = *context.facts;
  const std::string hz = std::to_string(int(kAfterRate)) + " Hz";
  const std::string after = "after reactivation at " + hz + " ";
  context.caseName = rateName(kBeforeRate) + " b" + std::to_string(kBeforeBlock);
  CheckedInstance* instance = state.shared.at(context, kBeforeRate, kBeforeBlock, state.wide);
  if (!instance) {
    return checkOutcome("reactivation", "fail", "it did not start: " + state.shared.failure());
  }
  ProcessBuffers buffers(channelsOf(facts.audioInputs), channelsOf(facts.audioOutputs),
                         kBeforeBlock, state.wide, false);
  for (int block = 0; block < kBlocks; ++block) {
    buffers.prepare(kBeforeBlock, Signal::noise, false);
    instance->process(buffers, kBeforeBlock);
  }
  const std::uint32_t before = instance->latency();
  context.caseName = rateName(kAfterRate) + " b" + std::to_string(kAfterBlock);
  instance = state.shared.at(context, kAfterRate, kAfterBlock, state.wide);
  if (!instance) {
    return checkOutcome("reactivation", "fail",
                        "did not start again at " + hz + ": " + state.shared.failure());
  }
  // The impulse first, while what ran before the change is gone from a
  // plug-in that clears on activation.
  const ImpulseResponse response =
      measureImpulse(context, *instance, kAfterBlock, state.wide, Follow::peak);
  // Output that is not finite is said by the failure, with where.
  const std::string broken = response.failure.empty() || response.noPath
                                 ? runAfter(context, *instance, state.wide)
                                 : response.failure;
  context.caseName.clear();
  if (!broken.empty()) {
    state.shared.drop();
    return checkOutcome("reactivation", "fail", after + broken);
  }
  report::CheckRecord record;
  const std::ptrdiff_t peak = response.failure.empty() ? responsePeak(response) : kNone;
  const std::int64_t claimed = response.claimedLatency;
  if (peak != kNone && std::llabs(static_cast<std::int64_t>(peak) - claimed) > kLatencyTolerance) {
    record = checkOutcome("reactivation", "fail",
                          after + "it claims " + std::to_string(claimed) +
                              " samples of latency, but an impulse comes out after " +
                              std::to_string(peak));
  } else {
    record = checkOutcome("reactivation", "pass",
                          "runs again at " + hz + " in blocks of " + std::to_string(kAfterBlock) +
                              std::string(peak != kNone ? ", its latency claim true" : ""));
  }
  record.measure("latencyBefore", static_cast<std::int64_t>(before));
  record.measure("latencyAfter", claimed);
  if (peak != kNone) record.measure("latencyMeasuredAfter", static_cast<std::int64_t>(peak));
  return record;
}

}  // namespace scan
