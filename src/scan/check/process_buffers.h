// The audio buffers of the checks' blocks: every channel of every bus, in
// 32- or 64-bit samples, separate or in place (an output channel that is its
// input's channel), with room past the largest block that the plug-in must
// leave alone. Before each block every sample the plug-in may not read as
// input holds a sentinel, so a sample it did not write is told apart from
// one it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/check/signal_measures.h"
#include "scan/deep/vst3_instance.h"

namespace scan {

enum class Signal { silence, noise, impulse };
const char* signalName(Signal signal);

// A value no plug-in writes as audio (+62 dBFS, exact in either size).
constexpr double kSentinel = 1234.5;
// Samples past the block that are watched for writes: a plug-in that writes
// a whole buffer of the largest block, or a few frames too many, writes
// there. The storage has this much room past the largest block.
constexpr std::int32_t kGuardFrames = 64;

class ProcessBuffers {
 public:
  // Channels per bus, inputs and outputs.
  ProcessBuffers(const std::vector<std::int32_t>& inputs, const std::vector<std::int32_t>& outputs,
                 std::int32_t maxFrames, bool wide, bool inPlace);
  ProcessBuffers(const ProcessBuffers&) = delete;
  ProcessBuffers& operator=(const ProcessBuffers&) = delete;

  // Readies a block of `frames`: inputs hold `signal` (an impulse on the
  // first frame when `impulseHere`), every other sample the sentinel.
  void prepare(std::int32_t frames, Signal signal, bool impulseHere);
  void setUp(vst3::ProcessData& data, std::int32_t frames);

  // After the block.
  Samples output(std::size_t bus, std::size_t channel) const;
  std::size_t outputBuses() const { return outputs_.size(); }
  std::size_t outputChannels(std::size_t bus) const { return outputs_[bus].size(); }
  // Samples of the block still the sentinel, in a channel the plug-in was
  // due to write (in place, the input's value is what it would have left).
  std::int64_t unwritten(std::size_t bus, std::size_t channel) const;
  // Whether any sample past the block, in any buffer, was written.
  bool wrotePastBlock() const;
  bool wide() const { return wide_; }
  bool inPlace() const { return inPlace_; }

 private:
  double* channel(std::size_t index) { return storage_[index].data(); }
  // Where the samples read back end: the block and its guard.
  std::int32_t watchedEnd() const;
  void setSample(std::vector<double>& store, std::int32_t index, double value);
  double sample(const std::vector<double>& store, std::int32_t index) const;

  std::int32_t maxFrames_;
  std::int32_t frames_ = 0;
  bool wide_, inPlace_;
  std::vector<std::vector<double>> storage_;  // one a channel; floats use its front half
  std::vector<std::vector<std::size_t>> inputs_, outputs_;  // channel storage per bus
  std::vector<bool> aliased_;                               // a storage an input shares
  std::vector<std::vector<void*>> inputPointers_, outputPointers_;
  std::vector<vst3::AudioBusBuffers> inputBuses_, outputBuses_;
  std::uint32_t noise_ = 22222;
};

}  // namespace scan
