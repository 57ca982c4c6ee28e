// The deep scan of one plug-in class: brought up as hosts do (host_sequence.h),
// run for one block, deactivated and asked what it offers, then torn down;
// what it offered or where it failed told in a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report/instance_record.h"
#include "scan/deep/host_sequence.h"
#include "scan/interrogate.h"

namespace scan {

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
using LineWriter = void (*)(const std::string& line);
void scanInstances(vst3::IPluginFactory* factory, const std::vector<AudioClass>& classes,
                   const DeepScanSettings& settings, LineWriter write);

}  // namespace scan
