// cpu: the time a block of 512 frames at 48 kHz takes, after a warm-up, as a
// share of the block's own length: the median and the 99th percentile over
// enough blocks that a busy machine moves the median little (over 128 blocks
// it moved 4 % between runs at a load of 8, over 1,000 3 %; the 99th
// percentile is the second slowest block, a measure of the plug-in's worst
// blocks and of the machine's). A measure only: it never fails.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "scan/check/checks.h"

namespace scan {
namespace {

constexpr std::int32_t kBlock = 512;
constexpr double kRate = 48000;
constexpr int kWarmBlocks = 16;
constexpr int kTimedBlocks = 128;  // 1.4 s of audio

}  // namespace

report::CheckRecord checkCpu(CheckContext& context, CheckState& state) {
  if (!state.runnable) return checkOutcome("cpu", "skipped", "no sample size is offered");
  const report::InstanceRecord& facts = *context.facts;
  context.caseName = "48k b512";
  CheckedInstance* running = state.shared.at(context, kRate, kBlock, state.wide);
  if (!running) {
    return checkOutcome("cpu", "skipped", "it did not start: " + state.shared.failure());
  }
  CheckedInstance& instance = *running;
  ProcessBuffers buffers(channelsOf(facts.audioInputs), channelsOf(facts.audioOutputs), kBlock,
                         state.wide, false);
  std::vector<double> shares;
  const double blockSeconds = kBlock / kRate;
  for (int block = 0; block < kWarmBlocks + kTimedBlocks; ++block) {
    buffers.prepare(kBlock, Signal::noise, false);
    const auto start = std::chrono::steady_clock::now();
    instance.process(buffers, kBlock);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (block >= kWarmBlocks) shares.push_back(100 * took.count() / blockSeconds);
  }
  // The last check to process: the instance is torn down here, so that what
  // its teardown does is told as this check's.
  state.shared.drop();
  context.caseName.clear();
  std::sort(shares.begin(), shares.end());
  const double median = shares[shares.size() / 2];
  const double p99 = shares[shares.size() * 99 / 100];
  char text[96];
  std::snprintf(text, sizeof text, "median %.2f %%, 99th percentile %.2f %% of real time", median,
                p99);
  report::CheckRecord record = checkOutcome("cpu", "pass", text);
  record.measure("cpuMedianPercent", median);
  record.measure("cpuP99Percent", p99);
  return record;
}

}  // namespace scan
