// Runs the battery of checks on one audio class, after its deep facts are
// written: each check's line goes out as soon as the check ends, so a crash
// or hang in one costs none of those before it, and the step names the check
// and its case.
#pragma once

#include "report/instance_record.h"
#include "scan/deep/deep_scan.h"

namespace scan {

void runChecks(vst3::IPluginFactory* factory, const report::InstanceRecord& facts,
               const DeepScanSettings& settings, LineWriter write);

}  // namespace scan
