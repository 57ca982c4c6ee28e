// The deep scan of one plug-in class: created, initialised, set up, activated,
// run for one block, its state and controller read, then torn down, in the
// order hosts use, and what it offered or where it failed told in a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report/instance_record.h"
#include "scan/deep/host_objects.h"
#include "scan/interrogate.h"
#include "scan/steps.h"
#include "scan/deep/vst3_instance.h"

namespace scan {

// The most state a class may write before its writes are refused.
constexpr std::size_t kMostStateBytes = std::size_t{256} << 20;
// Parameters kept in a record; the rest are only counted.
constexpr std::int32_t kMostParameters = 10000;
// Buses read per kind and direction, and channels the buses of one
// direction may have in all for the block to be run (4 MiB of buffers at
// most): a module that claims more is told as a finding.
constexpr std::int32_t kMostBuses = 256;
constexpr std::int32_t kMostChannels = 1024;

// The block the class is run for.
constexpr std::int32_t kBlockFrames = 512;
constexpr double kSampleRate = 48000;

struct DeepScanSettings;
using LineWriter = void (*)(const std::string& line);
// Run on each class that came up, after its facts and teardown are written.
using ClassChecks = void (*)(vst3::IPluginFactory* factory, const report::InstanceRecord& facts,
                             const DeepScanSettings& settings, LineWriter write);

struct DeepScanSettings {
  report::IdLayout layout = report::IdLayout::nonCom;
  StepTeller tell = nullptr;  // told "class N: call" before each call
  // Called before each call into the module: a module may have put its own
  // crash handling in place during the call before (a crash reporter).
  void (*reclaimFaults)() = nullptr;
  std::size_t stateLimit = kMostStateBytes;
  ClassChecks checks = nullptr;  // none unless asked for
};

// Told of a class's record once its facts are known, before its teardown.
using RecordSink = void (*)(const report::InstanceRecord& record, const DeepScanSettings& settings);

// Runs the class `classIndex` of the factory (whose ID is `cid`) through the
// host sequence and gives its record, teardown included. Each step is told
// before its call, so a crash or a hang names the call it happened in.
report::InstanceRecord scanInstance(vst3::IPluginFactory* factory, std::int32_t classIndex,
                                    const Id& cid, const DeepScanSettings& settings,
                                    RecordSink beforeTeardown = nullptr);

// Every class in `classes`: its record handed to `write` (one JSON line, no
// line end) before its teardown, then the teardown's own line; at last the
// closing line. The factory is first offered the host context, when it has
// the third factory interface, as hosts do before they create anything.
void scanInstances(vst3::IPluginFactory* factory, const std::vector<AudioClass>& classes,
                   const DeepScanSettings& settings, LineWriter write);

}  // namespace scan
