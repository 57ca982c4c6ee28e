// Why the system's loader refused a module: the bundle's layout, the file's
// own header, and the libraries it needs, read from disk.
#pragma once

#include "census/diagnosis/diagnosis.h"

namespace census {

// For a module whose probe gave a load error document.
Diagnosis diagnoseLoadFailure(const Module& module, const ModuleResult& result);

}  // namespace census
