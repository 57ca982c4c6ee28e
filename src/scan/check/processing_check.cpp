// processing: the class run at three rates, in each sample size it offers,
// with separate and in-place buffers, silence, noise and an impulse in,
// blocks of 1, an odd size, the largest, sizes that vary, and the empty
// block hosts send to flush. The first fault ends the check with its case.
#include <cmath>

#include "scan/check/checks.h"

namespace scan {
namespace {

// A case is named short, to fit the step area: "44.1k 32b sep noise b37" is
// 44.1 kHz, 32-bit samples, separate buffers (inpl: in place), noise in,
// blocks of 37 frames (bvar: sizes that vary block to block; b0: the empty
// block each run starts with).
struct Pattern {
  const char* name;
  std::vector<std::int32_t> blocks;  // each run starts with an empty block
};

// Each case is a few thousand frames, a tenth of a second of audio or less:
// enough blocks for a fault that comes only after some (the blocks of one
// rate add up over its cases, on one instance: a hundred in the first
// case), and the largest block twice, then again among the sizes that vary.
// The 24 cases of a rate are 33,480 frames, 0.76 s at 44.1 kHz.
std::vector<Pattern> patterns() {
  return {{"b1", std::vector<std::int32_t>(64, 1)},
          {"b37", std::vector<std::int32_t>(16, 37)},
          {"b1024", std::vector<std::int32_t>(2, kCheckMaxFrames)},
          {"bvar", {1, kCheckMaxFrames, 17, 512, 3, 999, 256, 64}}};
}

struct Findings {
  std::string fault;  // the first, with its case; ends the check
  std::int64_t denormals = 0;
  std::string denormalCase;
  double silenceOutDbfs = -HUGE_VAL;
  std::int64_t cases = 0;
};

// The block's output against what it must be; false on a fault.
// `caseName` is made only for a fault.
template <typename CaseName>
bool examineBlock(const ProcessBuffers& buffers, const CaseName& caseName, std::int32_t frames,
                  bool silenceIn, Findings& findings) {
  if (buffers.wrotePastBlock()) {
    findings.fault =
        "wrote past the " + std::to_string(frames) + " frames it was given in " + caseName();
    return false;
  }
  for (std::size_t bus = 0; bus < buffers.outputBuses(); ++bus) {
    for (std::size_t channel = 0; channel < buffers.outputChannels(bus); ++channel) {
      const Samples samples = buffers.output(bus, channel);
      auto where = [&] {
        return "output bus " + std::to_string(bus) + " channel " + std::to_string(channel);
      };
      const std::ptrdiff_t bad = firstNonFinite(samples);
      if (bad != kNone) {
        findings.fault =
            (std::isnan(samples.at(static_cast<std::size_t>(bad))) ? "NaN" : "infinity");
        findings.fault += " at " + where() + " frame " + std::to_string(bad) + " in " + caseName();
        return false;
      }
      const std::int64_t unwritten = buffers.unwritten(bus, channel);
      if (unwritten > 0) {
        findings.fault = "left " + std::to_string(unwritten) + " of " + std::to_string(frames) +
                         " samples of " + where() + " unwritten in " + caseName();
        return false;
      }
      const std::size_t denormals = denormalCount(samples);
      if (denormals && findings.denormalCase.empty()) findings.denormalCase = caseName();
      findings.denormals += static_cast<std::int64_t>(denormals);
      if (silenceIn)
        findings.silenceOutDbfs = std::fmax(findings.silenceOutDbfs, peakDbfs(samples));
    }
  }
  return true;
}

bool runCase(CheckContext& context, CheckedInstance& instance, ProcessBuffers& buffers,
             Signal signal, const Pattern& pattern, Findings& findings) {
  ++findings.cases;
  bool first = true;
  std::vector<std::int32_t> blocks = {0};
  blocks.insert(blocks.end(), pattern.blocks.begin(), pattern.blocks.end());
  const std::string caseName = context.caseName;
  // The empty block is a case of its own, "b0", so a crash in it says so.
  const std::string emptyCase = caseName.substr(0, caseName.rfind(' ')) + " b0";
  for (std::size_t index = 0; index < blocks.size(); ++index) {
    const std::int32_t frames = blocks[index];
    context.caseName = frames == 0 ? emptyCase : caseName;
    auto where = [&] {
      return frames == 0 ? emptyCase : caseName + " block " + std::to_string(index);
    };
    buffers.prepare(frames, signal, first && frames > 0);
    if (frames > 0) first = false;
    const vst3::tresult answer = instance.process(buffers, frames);
    if (answer != vst3::kResultOk) {
      findings.fault = "process said " + context.codeName(answer) + " on a block of " +
                       std::to_string(frames) + " frames in " + where();
      return false;
    }
    if (!examineBlock(buffers, where, frames, signal == Signal::silence, findings)) {
      return false;
    }
  }
  return true;
}

bool runRate(CheckContext& context, SharedInstance& shared, double rate, bool wide,
             Findings& findings) {
  const std::string setting = rateName(rate) + (wide ? " 64b" : " 32b");
  context.caseName = setting;
  CheckedInstance* running = shared.at(context, rate, kCheckMaxFrames, wide);
  if (!running) {
    findings.fault = "did not start at " + setting + ": " + shared.failure();
    return false;
  }
  CheckedInstance& instance = *running;
  const report::InstanceRecord& facts = *context.facts;
  for (const Signal signal : {Signal::silence, Signal::noise, Signal::impulse}) {
    for (const bool inPlace : {false, true}) {
      ProcessBuffers buffers(channelsOf(facts.audioInputs), channelsOf(facts.audioOutputs),
                             kCheckMaxFrames, wide, inPlace);
      for (const Pattern& pattern : patterns()) {
        context.caseName =
            setting + (inPlace ? " inpl " : " sep ") + signalName(signal) + " " + pattern.name;
        if (!runCase(context, instance, buffers, signal, pattern, findings)) return false;
      }
    }
  }
  return true;
}

}  // namespace

report::CheckRecord checkProcessing(CheckContext& context, CheckState& state) {
  if (!state.runnable) return checkOutcome("processing", "skipped", "no sample size is offered");
  const report::InstanceRecord& facts = *context.facts;
  std::vector<bool> sizes;
  if (facts.sample32) sizes.push_back(false);
  if (facts.sample64) sizes.push_back(true);
  Findings findings;
  bool clean = true;
  // 48 kHz last: the checks after go on from there.
  for (const double rate : {44100.0, 96000.0, 48000.0}) {
    for (const bool wide : sizes) {
      clean = runRate(context, state.shared, rate, wide, findings);
      if (!clean) break;
    }
    if (!clean) break;
  }
  if (!clean) state.shared.drop();
  context.caseName.clear();
  report::CheckRecord record;
  if (!findings.fault.empty()) {
    record = checkOutcome("processing", "fail", findings.fault);
  } else if (findings.denormals > 0) {
    record = checkOutcome("processing", "warn",
                          std::to_string(findings.denormals) +
                              " output samples in the denormal range, first in " +
                              findings.denormalCase);
  } else {
    record = checkOutcome(
        "processing", "pass",
        "finite output, every sample written, in " + std::to_string(findings.cases) + " cases");
  }
  record.measure("cases", findings.cases);
  record.measure("denormals", findings.denormals);
  record.measure("silenceOutDbfs", findings.silenceOutDbfs);
  return record;
}

}  // namespace scan
