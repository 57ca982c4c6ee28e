// buses: the plug-in takes its own arrangements, each bus has the channels
// its arrangement has speakers, and the mono and stereo layouts of its main
// buses it accepts are listed.
#include <bitset>

#include "scan/check/checks.h"

namespace scan {
namespace {

constexpr std::uint64_t kMono = std::uint64_t{1} << 19;
constexpr std::uint64_t kStereo = 0x3;

const char* layoutName(std::uint64_t arrangement) {
  // Anything but kMono reads as stereo, so only these two values may be passed.
  return arrangement == kMono ? "mono" : "stereo";
}

// A bus whose channel count is not its speaker count, said; empty when none.
std::string channelMismatch(const std::vector<report::BusRecord>& buses, const char* direction) {
  for (std::size_t index = 0; index < buses.size(); ++index) {
    const report::BusRecord& bus = buses[index];
    // Without an arrangement there is nothing to compare; checkBuses turns such a bus into a
    // warning instead.
    if (!bus.hasArrangement) continue;
    // Each set bit counts as one speaker: 0x3 gives 2, so a bus with that arrangement and 1
    // channel is reported.
    const auto speakers = static_cast<std::int32_t>(std::bitset<64>(bus.arrangement).count());
    if (speakers == bus.channels) continue;
    return std::string(direction) + " bus " + std::to_string(index) + " has " +
           std::to_string(bus.channels) + " channels but its arrangement has " +
           std::to_string(speakers) + " speakers";
  }
  return {};
}

// Takes the lists by value, so anything written through the pointers stays in these copies. An
// empty list goes over as null with a count of 0.
vst3::tresult arrange(CheckContext& context, vst3::IAudioProcessor* processor,
                      std::vector<std::uint64_t> inputs, std::vector<std::uint64_t> outputs) {
  context.tell("setBusArrangements");
  return processor->setBusArrangements(
      inputs.empty() ? nullptr : inputs.data(), static_cast<std::int32_t>(inputs.size()),
      outputs.empty() ? nullptr : outputs.data(), static_cast<std::int32_t>(outputs.size()));
}

// Mono and stereo on the main buses, the other buses as they are.
std::vector<std::string> acceptedLayouts(CheckContext& context, vst3::IAudioProcessor* processor) {
  const report::InstanceRecord& facts = *context.facts;
  const int input = mainBus(facts.audioInputs), output = mainBus(facts.audioOutputs);
  std::vector<std::string> accepted;
  if (output < 0) return accepted;
  // With no main input the single 0 only makes the outer loop run once and is never stored: two
  // cases, "mono" and "stereo". With one there are four, from "mono>mono" to "stereo>stereo".
  const std::vector<std::uint64_t> layouts =
      input < 0 ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{kMono, kStereo};
  for (const std::uint64_t in : layouts) {
    for (const std::uint64_t out : {kMono, kStereo}) {
      // Built anew from the recorded facts for each case, so only the main buses differ from them
      // and no earlier case carries over.
      std::vector<std::uint64_t> inputs = arrangementsOf(facts.audioInputs);
      std::vector<std::uint64_t> outputs = arrangementsOf(facts.audioOutputs);
      if (input >= 0) inputs[static_cast<std::size_t>(input)] = in;
      outputs[static_cast<std::size_t>(output)] = out;
      context.caseName = input < 0 ? std::string(layoutName(out))
                                   : std::string(layoutName(in)) + ">" + layoutName(out);
      if (arrange(context, processor, inputs, outputs) == vst3::kResultOk) {
        accepted.push_back(context.caseName);
      }
    }
  }
  // Left set, the last layout tried would be blamed for an exception thrown later in the check.
  context.caseName.clear();
  return accepted;
}

}  // namespace

report::CheckRecord checkBuses(CheckContext& context, CheckState&) {
  const report::InstanceRecord& facts = *context.facts;
  if (facts.audioInputs.empty() && facts.audioOutputs.empty()) {
    return checkOutcome("buses", "skipped", "it has no audio buses");
  }
  std::string mismatch = channelMismatch(facts.audioInputs, "input");
  if (mismatch.empty()) mismatch = channelMismatch(facts.audioOutputs, "output");
  CheckedInstance instance(context);
  if (!instance.create()) {
    return checkOutcome("buses", "fail", "a fresh instance did not come up: " + instance.failure());
  }
  // One bus without an arrangement, input or output, makes this false; the class's own layout is
  // then not tried, as part of it is unknown.
  bool ownKnown = true;
  for (const auto* buses : {&facts.audioInputs, &facts.audioOutputs}) {
    for (const report::BusRecord& bus : *buses) ownKnown = ownKnown && bus.hasArrangement;
  }
  std::string refused;
  if (ownKnown) {
    // Comes before the mono and stereo trials, which set other layouts on this same instance.
    const vst3::tresult own =
        arrange(context, instance.processor(), arrangementsOf(facts.audioInputs),
                arrangementsOf(facts.audioOutputs));
    if (own != vst3::kResultOk) refused = context.codeName(own);
  }
  const std::vector<std::string> accepted = acceptedLayouts(context, instance.processor());
  report::CheckRecord record;
  // The first that applies decides: a refusal hides a channel mismatch, and a mismatch hides the
  // warning about unknown arrangements.
  if (!refused.empty()) {
    record = checkOutcome("buses", "fail",
                          "refuses its own bus arrangements (setBusArrangements " + refused + ")");
  } else if (!mismatch.empty()) {
    record = checkOutcome("buses", "fail", mismatch);
  } else if (!ownKnown) {
    record = checkOutcome("buses", "warn", "does not say the arrangement of every audio bus");
  } else {
    record = checkOutcome("buses", "pass", "accepts its own arrangements");
  }
  // Added whatever the outcome above, so a failed or warned record lists the accepted layouts too.
  record.measureTexts("accepts", accepted);
  return record;
}

}  // namespace scan
