/*
 * Owns the audio memory a check hands to process, and afterwards tells what the plug-in did with
 * it. Channels live in one flat store; buses hold indices into it, so an input and an output can
 * be the same channel. For each block, prepare lays sentinels and then the input signal, setUp
 * points the process data at the buses, and after the call output, unwritten and wrotePastBlock
 * read the result. They go by the frame count given to the last prepare, so setUp must be given
 * the same one.
 */
#include "scan/check/process_buffers.h"

#include <algorithm>

namespace scan {

const char* signalName(Signal signal) {
  switch (signal) {
    case Signal::silence:
      return "silence";
    case Signal::noise:
      return "noise";
    case Signal::impulse:
      return "impulse";
  }
  return "";
}

ProcessBuffers::ProcessBuffers(const std::vector<std::int32_t>& inputs,
                               const std::vector<std::int32_t>& outputs, std::int32_t maxFrames,
                               bool wide, bool inPlace)
    : maxFrames_(maxFrames), wide_(wide), inPlace_(inPlace) {
  const std::size_t length = static_cast<std::size_t>(maxFrames + kGuardFrames);
  for (const std::int32_t channels : inputs) {
    inputs_.emplace_back();
    for (std::int32_t c = 0; c < channels; ++c) {
      inputs_.back().push_back(storage_.size());
      storage_.emplace_back(length, kSentinel);
    }
  }
  for (std::size_t bus = 0; bus < outputs.size(); ++bus) {
    outputs_.emplace_back();
    for (std::int32_t c = 0; c < outputs[bus]; ++c) {
      // In place, an output takes the input channel at the same bus and position, where there is
      // one. With inputs {2} and outputs {2, 1}, output bus 0 reuses stores 0 and 1, and bus 1
      // gets store 2 of its own.
      const bool shared =
          inPlace && bus < inputs_.size() && static_cast<std::size_t>(c) < inputs_[bus].size();
      if (shared) {
        outputs_.back().push_back(inputs_[bus][c]);
        continue;
      }
      outputs_.back().push_back(storage_.size());
      storage_.emplace_back(length, kSentinel);
    }
  }
  aliased_.assign(storage_.size(), false);
  if (inPlace) {
    for (const auto& bus : inputs_) {
      for (const std::size_t index : bus) aliased_[index] = true;
    }
  }
  // Runs only once the store has its final size, since the bus records keep raw pointers into it.
  // Each list is filled before its data() is taken, as growing it later could move it.
  auto pointers = [this](const std::vector<std::vector<std::size_t>>& buses,
                         std::vector<std::vector<void*>>& lists,
                         std::vector<vst3::AudioBusBuffers>& records) {
    lists.resize(buses.size());
    records.resize(buses.size());
    for (std::size_t bus = 0; bus < buses.size(); ++bus) {
      for (const std::size_t index : buses[bus]) lists[bus].push_back(channel(index));
      records[bus] = vst3::AudioBusBuffers{};
      records[bus].numChannels = static_cast<std::int32_t>(buses[bus].size());
      records[bus].channelBuffers = lists[bus].empty() ? nullptr : lists[bus].data();
    }
  };
  pointers(inputs_, inputPointers_, inputBuses_);
  pointers(outputs_, outputPointers_, outputBuses_);
}

// Every store is allocated as doubles; a 32-bit run packs floats from its start and uses half the
// bytes. The sentinel passes through the float cast here and is later compared as a double, so it
// must be a value a float holds exactly.
void ProcessBuffers::setSample(std::vector<double>& store, std::int32_t index, double value) {
  if (wide_) {
    store[static_cast<std::size_t>(index)] = value;
  } else {
    reinterpret_cast<float*>(store.data())[index] = static_cast<float>(value);
  }
}

double ProcessBuffers::sample(const std::vector<double>& store, std::int32_t index) const {
  return wide_ ? store[static_cast<std::size_t>(index)]
               : reinterpret_cast<const float*>(store.data())[index];
}

std::int32_t ProcessBuffers::watchedEnd() const {
  return std::min(frames_ + kGuardFrames, maxFrames_ + kGuardFrames);
}

void ProcessBuffers::prepare(std::int32_t frames, Signal signal, bool impulseHere) {
  frames_ = frames;
  // Only the block and the guard after it are read back; a block that wrote
  // further was said at once and ended its check.
  const std::int32_t end = watchedEnd();
  // Sentinels go in before the signal, so that input frames end up holding signal while outputs
  // and guards keep the mark.
  for (std::size_t index = 0; index < storage_.size(); ++index) {
    for (std::int32_t i = 0; i < end; ++i) setSample(storage_[index], i, kSentinel);
  }
  for (const auto& bus : inputs_) {
    for (const std::size_t index : bus) {
      for (std::int32_t i = 0; i < frames; ++i) {
        double value = 0;
        if (signal == Signal::noise) {
          noise_ = noise_ * 1664525u + 1013904223u;  // the same noise on every run
          // 24 bits of the state, scaled to run from -0.5 up to just under 0.5. The state carries
          // on from channel to channel and block to block, so channels differ.
          value = (static_cast<double>(noise_ >> 8) / 16777216.0 - 0.5);
        } else if (signal == Signal::impulse && impulseHere && i == 0) {
          value = 1.0;
        }
        setSample(storage_[index], i, value);
      }
    }
  }
}

void ProcessBuffers::setUp(vst3::ProcessData& data, std::int32_t frames) {
  // Cleared for each block, so that a flag found on an output afterwards was set during this
  // block's call.
  for (auto& bus : outputBuses_) bus.silenceFlags = 0;
  for (auto& bus : inputBuses_) bus.silenceFlags = 0;
  data.symbolicSampleSize = wide_ ? vst3::kSample64 : vst3::kSample32;
  data.numSamples = frames;
  data.numInputs = static_cast<std::int32_t>(inputBuses_.size());
  data.numOutputs = static_cast<std::int32_t>(outputBuses_.size());
  data.inputs = inputBuses_.empty() ? nullptr : inputBuses_.data();
  data.outputs = outputBuses_.empty() ? nullptr : outputBuses_.data();
}

// A view into the store, not a copy: the next prepare overwrites what it shows.
Samples ProcessBuffers::output(std::size_t bus, std::size_t channel) const {
  Samples samples;
  samples.data = storage_[outputs_[bus][channel]].data();
  samples.count = static_cast<std::size_t>(frames_);
  samples.wide = wide_;
  return samples;
}

std::int64_t ProcessBuffers::unwritten(std::size_t bus, std::size_t channel) const {
  // A channel the plug-in says is silent need not be written.
  if (outputBuses_[bus].silenceFlags & (std::uint64_t{1} << (channel & 63))) return 0;
  const std::size_t index = outputs_[bus][channel];
  // A shared channel held the input before the call, so a missing sentinel would not prove a
  // write.
  if (aliased_[index]) return 0;
  std::int64_t count = 0;
  for (std::int32_t i = 0; i < frames_; ++i) count += sample(storage_[index], i) == kSentinel;
  return count;
}

bool ProcessBuffers::wrotePastBlock() const {
  const std::int32_t end = watchedEnd();
  for (const auto& store : storage_) {
    // Starts at the block's end, not the buffer's, so a 64-frame block in 512-frame buffers is
    // caught writing frame 64. Input channels are watched too.
    for (std::int32_t i = frames_; i < end; ++i) {
      if (sample(store, i) != kSentinel) return true;
    }
  }
  return false;
}

}  // namespace scan
