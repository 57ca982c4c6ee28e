// Windows: the desktop the probes run on, made on first use and kept for the
// census's life. A module's licence or activation window opens there, out of
// the user's sight and reach, not on the user's desktop; a probe at its time
// limit with a window open is a plug-in waiting for a person, not a hang.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace platform {

// As STARTUPINFO wants it ("station\desktop"). Empty when the desktop cannot
// be made: the probes then share the census's own.
const std::wstring& probeDesktopName();

// The titles of the visible windows that the job's processes have open on
// the probes' desktop.
std::vector<std::string> openWindows(HANDLE job);

}  // namespace platform
