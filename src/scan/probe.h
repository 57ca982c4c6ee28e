// The scan of one module, from the command line to the process's end.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace scan {

// Written to standard error when memory runs out (an allocation through
// operator new fails, the module's or the probe's), just before the probe
// aborts; the census takes it as the sign of a memory limit reached.
constexpr char kProbeOutOfMemoryLine[] = "vstcensus-probe: out of memory\n";

// Set to "1" in the probe's environment, asks for the deep scan after the
// report (deep_scan.h); the probe takes it out of its environment before the
// module loads. Any other value, or none, is the plain run.
constexpr char kDeepScanVariable[] = "VSTCENSUS_DEEP";

// Returns 2 after the usage document, when nothing was loaded. Every other
// run ends the process inside, with status 0 after a report and 1 after an
// error document.
int runProbe(const std::vector<platform::NativeString>& args);

}  // namespace scan
