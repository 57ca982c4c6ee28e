// The scan of one module, from the command line to the process's end.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace scan {

// Returns 1 or 2 after an error document; after a report the process ends
// inside, with status 0, and this never returns.
int runProbe(const std::vector<platform::NativeString>& args);

}  // namespace scan
