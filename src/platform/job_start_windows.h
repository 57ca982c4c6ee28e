// Windows: putting a probe in its Job Object. Where the system can, the
// process is created inside the job (PROC_THREAD_ATTRIBUTE_JOB_LIST, Windows
// 10 and later), so no instant exists in which a census killed with it
// leaves a suspended probe outside any job; elsewhere it is assigned while
// still suspended.
#pragma once

#include <windows.h>

namespace platform {

// By the version the system really is, not the one a manifest is told.
bool canCreateInJob();

// Puts the process in the job unless it is there already. False when the
// system refuses (inside some outer jobs).
bool placeInJob(HANDLE job, HANDLE process);

}  // namespace platform
