// The impulse response the latency, tail and reactivation checks read.
#include <cmath>
#include <cstdio>

#include "scan/check/checks.h"

namespace scan {

report::CheckRecord checkOutcome(const std::string& check, const char* result,
                                 const std::string& detail) {
  report::CheckRecord record;
  record.check = check;
  record.result = result;
  record.detail = detail;
  return record;
}

// %g drops trailing zeros: 44100 gives "44.1k" and 48000 gives "48k", not "48.0k".
std::string rateName(double rate) {
  char text[16];
  std::snprintf(text, sizeof text, "%gk", rate / 1000);
  return text;
}

int mainBus(const std::vector<report::BusRecord>& buses) {
  for (std::size_t index = 0; index < buses.size(); ++index) {
    if (!buses[index].aux) return static_cast<int>(index);
  }
  return buses.empty() ? -1 : 0;
}

namespace {

// Blocks of silence before an impulse, at the least.
constexpr int kWarmBlocks = 8;

// Long enough below the level, once the claimed latency is past, ends the
// measure.
bool quietLongEnough(const ImpulseResponse& response) {
  const std::size_t quiet = static_cast<std::size_t>(response.rate * kQuietSeconds);
  const std::size_t claimed = std::size_t{response.claimedLatency} + quiet;
  if (response.envelope.size() < claimed) return false;
  const double level = std::pow(10.0, kSilenceDbfs / 20);
  for (std::size_t i = response.envelope.size() - quiet; i < response.envelope.size(); ++i) {
    if (!(response.envelope[i] <= level)) return false;
  }
  return true;
}

// The frames of response followed at most.
std::size_t mostFrames(const ImpulseResponse& response, Follow follow) {
  const double latency = response.claimedLatency / response.rate;
  const double tail = response.claimedTail / response.rate;  // an endless tail is huge
  const double seconds =
      follow == Follow::peak ? latency + kPeakWindowSeconds : latency + tail + kTailMarginSeconds;
  return static_cast<std::size_t>(response.rate * std::fmin(seconds, kMostResponseSeconds));
}

// Silence in until the main output is silent too: at least kWarmBlocks
// blocks, and while it still rings, up to `most` frames, so that what an
// earlier run left ringing (a reverb's tail of the noise before, a tube
// model settling after activation) is not taken for the impulse's
// response. Output that is not audio ends the wait: the measure that
// follows says where. False with `failure` said when process fails.
bool quietDown(CheckContext& context, CheckedInstance& instance, ProcessBuffers& buffers,
               std::int32_t block, int output, std::size_t most, std::string& failure) {
  const double level = std::pow(10.0, kSilenceDbfs / 20);
  std::size_t frames = 0;
  for (int warm = 0;; ++warm) {
    buffers.prepare(block, Signal::silence, false);
    const vst3::tresult answer = instance.process(buffers, block);
    if (answer != vst3::kResultOk) {
      failure = "process said " + context.codeName(answer);
      return false;
    }
    frames += static_cast<std::size_t>(block);
    bool ringing = false;
    for (std::size_t c = 0; c < buffers.outputChannels(output); ++c) {
      const Samples samples = buffers.output(output, c);
      for (std::size_t frame = 0; frame < samples.count; ++frame) {
        const double sample = samples.at(frame);
        if (!std::isfinite(sample) || sample == kSentinel) return true;
        if (std::fabs(sample) > level) ringing = true;
      }
    }
    if (warm + 1 >= kWarmBlocks && (!ringing || frames >= most)) return true;
  }
}

}  // namespace

ImpulseResponse measureImpulse(CheckContext& context, CheckedInstance& instance, std::int32_t block,
                               bool wide, Follow follow) {
  ImpulseResponse response;
  response.rate = instance.rate();
  response.claimedLatency = instance.latency();
  response.claimedTail = instance.tail();
  const report::InstanceRecord& facts = *context.facts;
  const int output = mainBus(facts.audioOutputs);
  if (mainBus(facts.audioInputs) < 0 || output < 0) {
    response.noPath = true;
    response.failure = "it has no audio input and output for an impulse to pass";
    return response;
  }
  ProcessBuffers buffers(channelsOf(facts.audioInputs), channelsOf(facts.audioOutputs), block, wide,
                         false);
  // Waited for as long as the response is followed: for a peak, what still
  // rings is far below the impulse's own.
  const std::size_t most = mostFrames(response, follow);
  if (!quietDown(context, instance, buffers, block, output, most, response.failure)) {
    return response;
  }
  for (bool first = true; response.envelope.size() < most; first = false) {
    buffers.prepare(block, Signal::impulse, first);
    const vst3::tresult answer = instance.process(buffers, block);
    if (answer != vst3::kResultOk) {
      response.failure = "process said " + context.codeName(answer);
      return response;
    }
    for (std::int32_t frame = 0; frame < block; ++frame) {
      double largest = 0;
      for (std::size_t c = 0; c < buffers.outputChannels(output); ++c) {
        const double sample = buffers.output(output, c).at(frame);
        // Output that is not audio has no latency or tail to read.
        if (!std::isfinite(sample) || sample == kSentinel) {
          response.failure = (sample == kSentinel ? "it leaves its output unwritten at "
                                                  : "its output is not finite at ") +
                             std::string("channel ") + std::to_string(c) + " frame " +
                             std::to_string(response.envelope.size());
          return response;
        }
        if (std::fabs(sample) > largest) largest = std::fabs(sample);
      }
      response.envelope.push_back(largest);
    }
    if (quietLongEnough(response)) return response;
  }
  // A peak is all that was wanted; a tail still above the level is cut.
  response.capped = follow == Follow::tail;
  return response;
}

// The envelope holds doubles even after a 32-bit run, hence wide is set regardless. The samples
// only borrow the response's data.
std::ptrdiff_t responsePeak(const ImpulseResponse& response) {
  Samples samples;
  samples.data = response.envelope.data();
  samples.count = response.envelope.size();
  samples.wide = true;
  return impulsePeak(samples, -90);
}

}  // namespace scan
