// The census's own environment variables, as the system gives them. The
// build links environment_posix.cpp or environment_windows.cpp.
#pragma once

#include "platform/platform.h"

namespace platform {

// The variable's value; empty when it is not set, or set to nothing.
NativeString environmentValue(const char* name);

}  // namespace platform
