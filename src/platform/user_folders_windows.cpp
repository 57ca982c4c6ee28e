// Windows: the user's local application data, and folders made there.
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/handle_windows.h"
#include "platform/user_folders.h"
#include "platform/windows_path.h"

namespace platform {
namespace {

// A drive path needs the separator after its colon: "C:\x" passes, while "C:x", which depends on
// the drive's current folder, does not. Two leading separators pass when at least one more
// character follows, so "\\" alone is refused.
bool isAbsolute(const std::wstring& path) {
  return (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == L':' &&
          isPathSeparator(path[2])) ||
         (path.size() >= 3 && isPathSeparator(path[0]) && isPathSeparator(path[1]));
}

}  // namespace

bool userCacheFolder(NativeString& folder, std::string& problem) {
  const std::wstring chosen = environmentValue("VSTCENSUS_CACHE_HOME");
  if (isAbsolute(chosen)) {
    folder = chosen;
    return true;
  }
  wchar_t* path = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path);
  if (result == S_OK) folder = path;
  // Freed on failure too, as SHGetKnownFolderPath asks of its callers; a null pointer does no harm
  // here. The text has been copied into `folder` by then.
  CoTaskMemFree(path);
  if (result == S_OK && !folder.empty()) return true;
  problem = "the system names no local application data folder for this user";
  return false;
}

bool makeUserFolder(const NativeString& path, std::string& problem) {
  if (CreateDirectoryW(literalPath(path).c_str(), nullptr)) return true;
  // Read before any other system call can replace the thread's last error.
  const DWORD error = GetLastError();
  FileStatus status;
  if (error == ERROR_ALREADY_EXISTS && fileStatus(path, status)) {
    if (status.directory) return true;
    problem = toUtf8(path) + " is not a folder";
    return false;
  }
  problem = "cannot make the folder " + systemMessage(toUtf8(path), error);
  return false;
}

}  // namespace platform
