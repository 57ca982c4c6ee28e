// From how a probe child ended to the module's status.
#pragma once

#include <optional>
#include <string>

#include "census/document_scan.h"
#include "census/result.h"
#include "platform/children.h"

namespace census {

// A crash that came of the probe's memory limit starts its stderr with this.
constexpr char kMemoryLimitNote[] = "vstcensus: the probe ran out of memory (--memory-limit)\n";

// The census ran out of memory holding the probe's output: the module is
// bad output, and its stderr starts with this.
constexpr char kOutputLostNote[] =
    "vstcensus: out of memory holding the probe's output; the output was dropped\n";

// The probe's document nested deeper than any report (json_nesting.h): it
// was dropped, and the module's stderr starts with this.
constexpr char kTooDeepNote[] =
    "vstcensus: the probe's output nests more than 64 deep; it was dropped\n";

// The probe's output passed what the census takes of it (report_watch.h):
// the probe was ended there, the module is bad output, and its stderr starts
// with this. The diagnosis looks for it.
constexpr char kOutputRefusedNote[] =
    "vstcensus: the probe's output passed the most the census takes (512 MiB in all, under "
    "--deep 64 MiB in one line of the deep part); the probe was ended and its output dropped\n";

// The module wrote into the probe's step area (its records are the census's
// only witness of where the probe was): a probe that then ended as it
// should is bad output, and its stderr starts with this. The diagnosis
// looks for it.
constexpr char kStepAreaTamperedNote[] =
    "vstcensus: the module wrote into the probe's record of its steps\n";

// The step of a probe that crashed or hung after the module's code ran,
// where the module hid the probe's record of it: it wrote over the record
// or zeroed it, after the report (or a line of the deep part) came.
constexpr char kStepHidden[] = "hidden";

// A probe stopped at its time limit with windows open: this, then their
// titles. The diagnosis looks for it.
constexpr char kWaitingForPersonNote[] =
    "vstcensus: at the time limit the probe had windows open, waiting for a person:";

// The probe ends with 0 after a report and 1 after an error document; any
// other end is the module's doing (a signal, a Windows exception code, an
// exit or abort of its own) and counts as a crash. Output that does not fit
// the exit status is bad output. `run` must have ended: exited, signalled or
// timed out. Under --deep (`deep`) the report is the first line, and the
// lines after it are the deep part (deep_part.h). `seen`: the facts of the
// output (its report, under --deep) found as it was read (report_watch.h);
// without them it is examined here.
ModuleResult classify(const std::string& path, platform::ChildRun run, bool deep = false,
                      const std::optional<DocumentFacts>& seen = std::nullopt);

// The run without its output: all that outputLost needs, small enough to
// keep when memory is short.
platform::ChildRun endOf(const platform::ChildRun& run);

// The result for a module whose probe's output could not be held or
// examined for want of memory (`run` is what is left of it).
ModuleResult outputLost(const std::string& path, const platform::ChildRun& run);

}  // namespace census
