// The census's exit statuses, which scripts and hosts tell apart.
#pragma once

namespace census {

constexpr int kExitOk = 0;          // every module found was scanned and is ok
constexpr int kExitNotOk = 1;       // some module is not ok
constexpr int kExitUsage = 2;       // a bad command line, or a cache refused
constexpr int kExitIncomplete = 3;  // interrupted, a folder not searched, or results not written
constexpr int kExitNoProbe = 4;     // the probe cannot be run: nothing was scanned

// The same for --help.
constexpr const char* kExitStatusHelp =
    "Exit status: 0 every module found was scanned and is ok; 1 some module is not ok; 2 a "
    "bad command line, or a cache refused; 3 the scan is incomplete: interrupted, a folder "
    "that could not be searched, or results that could not all be written; 4 the probe "
    "cannot be run.";

}  // namespace census
