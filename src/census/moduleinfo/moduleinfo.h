// A bundle's moduleinfo.json, the module described without loading it,
// compared with what its factory reported.
#pragma once

#include <string>

#include "census/discovery.h"
#include "census/result.h"

namespace census {

// Absent when the module is no bundle or its bundle has no moduleinfo.json.
// `document` is the module's report (compact JSON text), empty when there is
// none.
ModuleInfoCheck checkModuleInfo(const Module& module, const std::string& document);

}  // namespace census
