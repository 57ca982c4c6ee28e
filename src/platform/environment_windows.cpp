// Windows: the process's environment block, in UTF-16, which keeps a name
// that the run time's narrow copy would turn into question marks.
#include <windows.h>

#include <string>

#include "platform/environment.h"

namespace platform {

NativeString environmentValue(const char* name) {
  const std::string narrow = name;
  const std::wstring wide(narrow.begin(), narrow.end());
  const DWORD needed = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide.c_str(), value.data(), needed);
  value.resize(length < needed ? length : 0);
  return value;
}

// The zone's own names are long ("W. Europe Standard Time"), so it is told by
// its offset at that moment, daylight saving time included.
bool localZoneAt(std::int64_t utcSeconds, std::int64_t& offsetSeconds, std::string& name) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  constexpr std::int64_t kTicksPerSecond = 10000000;
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(utcSeconds + kSecondsFrom1601To1970) * kTicksPerSecond;
  FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  FILETIME localFile{};
  if (!FileTimeToSystemTime(&utcFile, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &localFile)) {
    return false;
  }
  const std::uint64_t localTicks =
      static_cast<std::uint64_t>(localFile.dwHighDateTime) << 32 | localFile.dwLowDateTime;
  offsetSeconds =
      (static_cast<std::int64_t>(localTicks) - static_cast<std::int64_t>(ticks)) / kTicksPerSecond;
  name.clear();
  return true;
}

}  // namespace platform
