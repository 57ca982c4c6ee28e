// notes: for a class with an event input and audio out, a note on gives
// sound; a note off, and the note offs hosts send for every held note when
// the transport stops, give silence within the claimed tail.
#include <cmath>
#include <cstdio>

#include "scan/check/checks.h"
#include "scan/check/note_events.h"

namespace scan {
namespace {

constexpr std::int32_t kBlock = 512;
constexpr double kRate = 48000;
// Sound is a note's output above this level.
constexpr double kSoundDbfs = -80;
// Release allowed past the claimed tail: many instruments claim none.
constexpr double kReleaseGraceSeconds = 1;

double blockPeak(const ProcessBuffers& buffers) {
  double peak = -HUGE_VAL;
  for (std::size_t bus = 0; bus < buffers.outputBuses(); ++bus) {
    for (std::size_t c = 0; c < buffers.outputChannels(bus); ++c) {
      peak = std::fmax(peak, peakDbfs(buffers.output(bus, c)));
    }
  }
  return peak;
}

struct Played {
  double peakDbfs = -HUGE_VAL;
  double releaseSeconds = 0;  // from the note offs to the last block above the level
  bool released = true;
  std::string failure;
};

// Plays `pitches` for a quarter second, then lets them go and listens for
// up to `listen` seconds, or until it has been silent for half a second.
Played play(CheckContext& context, CheckedInstance& instance, ProcessBuffers& buffers,
            const std::vector<std::int16_t>& pitches, double listen) {
  Played played;
  EventList& events = context.host().inputEvents;
  const int held = static_cast<int>(kRate / 4 / kBlock);
  const int most = static_cast<int>(listen * kRate / kBlock) + 1;
  // Once let go, silence as long as the impulse's quiet ends the listening.
  const int quiet = static_cast<int>(kQuietSeconds * kRate / kBlock);
  int lastLoud = -1;
  for (int block = 0; block < held + most; ++block) {
    if (block >= held && block - held - lastLoud > quiet) break;
    events.clear();
    if (block == 0) {
      for (const std::int16_t pitch : pitches) events.add(noteOn(pitch, 0.8f, 0));
    }
    if (block == held) {
      for (const std::int16_t pitch : pitches) events.add(noteOff(pitch, 0));
    }
    buffers.prepare(kBlock, Signal::silence, false);
    const vst3::tresult answer = instance.process(buffers, kBlock, true);
    if (answer != vst3::kResultOk) {
      played.failure = "process said " + context.codeName(answer);
      return played;
    }
    const double peak = blockPeak(buffers);
    if (block < held) {
      played.peakDbfs = std::fmax(played.peakDbfs, peak);
    } else if (!(peak <= kSilenceDbfs)) {
      lastLoud = block - held;
    }
  }
  played.releaseSeconds = (lastLoud + 1) * kBlock / kRate;
  played.released = lastLoud < most - 1;
  return played;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g s", value);
  return text;
}

}  // namespace

report::CheckRecord checkNotes(CheckContext& context, CheckState& state) {
  const report::InstanceRecord& facts = *context.facts;
  if (facts.eventInputs.empty() || facts.audioOutputs.empty()) {
    return checkOutcome("notes", "skipped", "it has no event input and audio output");
  }
  if (!state.runnable) return checkOutcome("notes", "skipped", "no sample size is offered");
  context.caseName = "note on";
  CheckedInstance* running = state.shared.at(context, kRate, kBlock, state.wide);
  if (!running) {
    return checkOutcome("notes", "fail", "it did not start: " + state.shared.failure());
  }
  CheckedInstance& instance = *running;
  const std::uint32_t tail = instance.tail();
  const double allowed = (tail == 0xFFFFFFFFu ? 0 : tail / kRate) + kReleaseGraceSeconds;
  const double listen = std::fmin(allowed, kMostResponseSeconds) + 0.1;
  ProcessBuffers buffers(channelsOf(facts.audioInputs), channelsOf(facts.audioOutputs), kBlock,
                         state.wide, false);
  const Played single = play(context, instance, buffers, {60}, listen);
  context.caseName = "chord";
  const Played chord =
      single.failure.empty() ? play(context, instance, buffers, {60, 64, 67}, listen) : Played();
  context.caseName.clear();
  // What a note left sounding is not for the cpu check to measure.
  if (!single.failure.empty() || !chord.failure.empty() || !single.released || !chord.released) {
    state.shared.drop();
  }
  report::CheckRecord record;
  if (!single.failure.empty() || !chord.failure.empty()) {
    record = checkOutcome("notes", "fail", single.failure.empty() ? chord.failure : single.failure);
  } else if (!(single.peakDbfs > kSoundDbfs)) {
    record = checkOutcome("notes", "fail", "a note on gives no sound");
  } else if (!single.released || !chord.released) {
    record = checkOutcome("notes", "fail",
                          std::string(!single.released ? "a note off" : "letting go of a chord") +
                              " leaves it sounding past " + seconds(allowed));
  } else {
    record = checkOutcome(
        "notes", "pass",
        "a note sounds and stops " + seconds(single.releaseSeconds) + " after its note off");
  }
  record.measure("noteDbfs", single.peakDbfs);
  record.measure("releaseSeconds", std::fmax(single.releaseSeconds, chord.releaseSeconds));
  return record;
}

}  // namespace scan
