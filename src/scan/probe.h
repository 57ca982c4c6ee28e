// The scan of one module, from the command line to the process's end.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace scan {

// Written to standard error when memory runs out (an allocation through
// operator new fails, the module's or the probe's), just before the probe
// aborts; the census takes it as the sign of a memory limit reached.
constexpr char kProbeOutOfMemoryLine[] = "vstcensus-probe: out of memory\n";

// Written to standard error (Windows) when the delay-load helper raises its
// exception for a library it cannot find, or a function missing from one:
// this, then the library's name (and "!" and the function's), and a line
// end. The module may catch the exception and go on; where it does not, the
// process ends with it, and this is all that names the library when the
// module's files do not list their delay imports where the census reads.
constexpr char kDelayLoadMissingLine[] = "vstcensus-probe: delay-loaded and not found: ";

// Set to "1" in the probe's environment, asks for the deep scan after the
// report (deep_scan.h); the probe takes it out of its environment before the
// module loads. Any other value, or none, is the plain run.
constexpr char kDeepScanVariable[] = "VSTCENSUS_DEEP";
// Under the deep scan, "1" also runs the battery of checks on each audio
// class that came up (scan/check/battery.h).
constexpr char kCheckVariable[] = "VSTCENSUS_CHECK";

// Set to "1" in the probe's environment, asks for the full report: the
// factory's url, e-mail and flags and the whole of each class record, read
// from the Unicode records where the factory offers them (report.h). Taken
// out of the environment like the deep scan's. A probe run by hand writes
// the plain report.
constexpr char kFullRecordsVariable[] = "VSTCENSUS_FULL_RECORDS";

// Under the deep scan, the class (its place in the report, in decimal) the
// deep part starts from: audio classes before it are not created. The
// census sets it to go on past a class that crashed or hung. Taken out of
// the environment like the deep variable; unset, or anything but digits,
// is 0.
constexpr char kDeepFromVariable[] = "VSTCENSUS_DEEP_FROM";

// Returns 2 after the usage document, when nothing was loaded. Every other
// run ends the process inside, with status 0 after a report and 1 after an
// error document.
int runProbe(const std::vector<platform::NativeString>& args);

}  // namespace scan
