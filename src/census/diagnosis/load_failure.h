// Why the system's loader refused a module: the bundle's layout, the file's
// own header, and the libraries it needs, read from disk.
#pragma once

#include "census/diagnosis/diagnosis.h"

namespace census {

// For a module whose probe gave a load error document.
Diagnosis diagnoseLoadFailure(const Module& module, const ModuleResult& result);

// What the bundle's layout or the file's own header shows to be wrong, for a
// probe that crashed while loading the module (a loader that maps a file cut
// short dies of SIGBUS); empty when they show nothing.
Diagnosis diagnoseModuleFile(const Module& module);

}  // namespace census
