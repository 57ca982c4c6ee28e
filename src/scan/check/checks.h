// The battery of checks run on each audio class, in the order they run, one
// file each. Each gives its record: pass, warn, fail or skipped, a sentence,
// and what it measured. A check may lean on what an earlier one found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/check_record.h"
#include "scan/check/check_instance.h"

namespace scan {

// The largest block the checks give, and the level below which output is
// silence to the tail and the notes (a millionth of full scale).
constexpr std::int32_t kCheckMaxFrames = 1024;
constexpr double kSilenceDbfs = -120;
// An impulse's response is followed until it has stayed below the silence
// level for half a second past the claimed latency (long enough to see a
// delay's first echo come back), and no further than the claimed latency and
// tail plus two seconds (what rings past a claim of none is seen up to
// there), nor past 10 s whatever the claims.
constexpr double kQuietSeconds = 0.5;
constexpr double kTailMarginSeconds = 2;
constexpr double kMostResponseSeconds = 10;
// Where only the peak is wanted, the response is followed this far past the
// claimed latency: a compensation that is off is off by a block or so.
constexpr double kPeakWindowSeconds = 0.1;
// How far the measured latency may stray from the claim. Filters smear an
// impulse: an oversampler's or a minimum-phase equaliser's response peaks a
// few samples after its input. Four samples is 0.1 ms at 44.1 kHz, where a
// compensation that is off by one block (64 samples or more) is what hosts
// get wrong.
constexpr std::int64_t kLatencyTolerance = 4;
// Ringing past the claimed tail that is not told (filters' decay to -120 dBFS).
constexpr double kTailGraceSeconds = 0.05;

// The response of the main output to an impulse into the main input: per
// frame after the impulse, the largest magnitude among its channels.
struct ImpulseResponse {
  std::string failure;  // why it could not be measured; empty when it was
  std::vector<double> envelope;
  std::uint32_t claimedLatency = 0, claimedTail = 0;
  double rate = 0;
  bool noPath = false;  // no audio input and output: nothing to measure
  bool capped = false;  // still above the level when the measure ended
};

// What one check leaves for those after it.
struct CheckState {
  bool runnable = true;  // a sample size is offered
  bool wide = false;     // 64-bit only
  ImpulseResponse impulse;
  bool latencyHeld = false;  // the latency check found the claim true
  // Processing, latency, reactivation, notes and cpu run on it, set up for
  // blocks up to kCheckMaxFrames at 44.1, 96 and 48 kHz, the latency and
  // the start of the reactivation at 48 kHz still, the reactivation's end at
  // 96 kHz in blocks of 256, the notes and the cpu at 48 kHz in blocks of
  // 512: the four changes of setting the checks need (each one costs some
  // plug-ins a new preparation).
  SharedInstance shared;
};

// An impulse into an instance already started, blocks of `block`: its whole
// response (for the tail), or only as far as its peak can be (for a latency).
enum class Follow { tail, peak };
ImpulseResponse measureImpulse(CheckContext& context, CheckedInstance& instance, std::int32_t block,
                               bool wide, Follow follow);
// Where the response peaks, in samples; kNone when it gives nothing back.
std::ptrdiff_t responsePeak(const ImpulseResponse& response);

report::CheckRecord checkSampleSizes(CheckContext& context, CheckState& state);
report::CheckRecord checkBuses(CheckContext& context, CheckState& state);
report::CheckRecord checkState(CheckContext& context, CheckState& state);
report::CheckRecord checkProcessing(CheckContext& context, CheckState& state);
report::CheckRecord checkLatency(CheckContext& context, CheckState& state);
report::CheckRecord checkTail(CheckContext& context, CheckState& state);
report::CheckRecord checkReactivation(CheckContext& context, CheckState& state);
report::CheckRecord checkNotes(CheckContext& context, CheckState& state);
report::CheckRecord checkCpu(CheckContext& context, CheckState& state);

// A rate as cases name it: "44.1k", "48k".
std::string rateName(double rate);

// A record of `result` with its sentence.
report::CheckRecord checkOutcome(const std::string& check, const char* result,
                                 const std::string& detail);

// The index of the first bus that is not aux, or of the first bus; -1 when
// there is none.
int mainBus(const std::vector<report::BusRecord>& buses);

}  // namespace scan
