#include "census/moduleinfo/moduleinfo.h"

namespace census {

ModuleInfoCheck checkModuleInfo(const Module&, const std::string&) { return {}; }

}  // namespace census
