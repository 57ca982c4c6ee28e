// Windows: the desktop of the census's own that the probes run on, and the
// windows they have open there.
#include "platform/desktop_windows.h"

#include <algorithm>
#include <thread>

#include "platform/files.h"

namespace platform {
namespace {

struct ProbeDesktop {
  HDESK handle = nullptr;
  std::wstring name;  // as STARTUPINFO wants it: "station\desktop"
};

const ProbeDesktop& probeDesktop() {
  static const ProbeDesktop desktop = [] {
    ProbeDesktop made;
    wchar_t station[256] = {};
    DWORD length = 0;
    if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_NAME, station,
                                   sizeof station - sizeof *station, &length)) {
      return made;
    }
    const std::wstring name = L"vstcensus-" + std::to_wstring(GetCurrentProcessId());
    made.handle = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (made.handle) made.name = std::wstring(station) + L"\\" + name;
    return made;
  }();
  return desktop;
}

// The IDs of the processes in the job, the first 256 of them.
std::vector<DWORD> jobProcesses(HANDLE job) {
  std::vector<unsigned char> storage(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                                     255 * sizeof(ULONG_PTR));
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                 static_cast<DWORD>(storage.size()), nullptr) &&
      GetLastError() != ERROR_MORE_DATA) {
    return {};
  }
  std::vector<DWORD> ids;
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
    ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
  }
  return ids;
}

struct WindowSearch {
  std::vector<DWORD> processes;
  std::vector<std::string> titles;
};

BOOL CALLBACK noteWindow(HWND window, LPARAM parameter) {
  auto& search = *reinterpret_cast<WindowSearch*>(parameter);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (!IsWindowVisible(window) || std::find(search.processes.begin(), search.processes.end(),
                                            processId) == search.processes.end()) {
    return TRUE;
  }
  // Another process's title is read from the window itself, never by a
  // message that the hung process would have to answer.
  wchar_t title[256] = {};
  if (GetWindowTextW(window, title, 256) > 0) search.titles.push_back(toUtf8(title));
  return TRUE;
}

}  // namespace

const std::wstring& probeDesktopName() { return probeDesktop().name; }

// Looked for from a thread of that desktop, which has no windows of its own
// to lose by the move (and Wine lists a desktop's windows only to its own
// threads).
std::vector<std::string> openWindows(HANDLE job) {
  WindowSearch search{jobProcesses(job), {}};
  const HDESK desktop = probeDesktop().handle;
  if (!desktop || search.processes.empty()) return {};
  std::thread([&] {
    if (SetThreadDesktop(desktop)) {
      EnumDesktopWindows(desktop, noteWindow, reinterpret_cast<LPARAM>(&search));
    }
  }).join();
  return search.titles;
}

}  // namespace platform
