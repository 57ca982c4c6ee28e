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

}  // namespace platform
