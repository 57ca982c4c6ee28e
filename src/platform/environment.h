// The census's own environment variables, as the system gives them. The
// build links environment_posix.cpp or environment_windows.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

// The variable's value; empty when it is not set, or set to nothing.
NativeString environmentValue(const char* name);

// The machine's time zone at a moment (seconds since 1970, UTC): how far
// east of UTC its clocks were then, in seconds, and the zone's short name
// ("CET"), empty where the system gives none short. False when the system
// cannot say.
bool localZoneAt(std::int64_t utcSeconds, std::int64_t& offsetSeconds, std::string& name);

}  // namespace platform
