/*
 * Looks up the system version once and keeps the answer, while job membership is queried afresh on
 * each call.
 */
#include "platform/job_start_windows.h"

namespace platform {

bool canCreateInJob() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  static const bool can = [] {
    const auto getVersion = reinterpret_cast<GetVersion>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // A missing export or a failed call counts as no.
    return getVersion && getVersion(&version) == 0 && version.dwMajorVersion >= 10;
  }();
  return can;
}

bool placeInJob(HANDLE job, HANDLE process) {
  BOOL inside = FALSE;
  // A failed query also goes on to the assignment, whose result then decides.
  if (IsProcessInJob(process, job, &inside) && inside) return true;
  return AssignProcessToJobObject(job, process) != 0;
}

}  // namespace platform
