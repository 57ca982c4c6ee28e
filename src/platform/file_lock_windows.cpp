// Windows: LockFileEx on a handle, which ends with the process.
#include <windows.h>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/handle_windows.h"
#include "platform/windows_path.h"

namespace platform {

FileLock::~FileLock() {
  // Closing the handle also gives up its lock, so there is no unlock call; -1 means no file was
  // ever opened.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

FileLock::Attempt FileLock::tryTake(const NativeString& path, std::string& error) {
  // A handle kept after `busy` is used again, so a retry only asks for the lock and does not open
  // `path` anew.
  if (handle_ == -1) {
    // Shared in every way: the lock, not the opening, keeps others out.
    Handle file(CreateFileW(literalPath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      error = systemMessage(toUtf8(path), GetLastError());
      return Attempt::failed;
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
      error = toUtf8(path) + ": not a regular file";
      return Attempt::failed;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file.release());
  }
  OVERLAPPED whole = {};
  // The range is one byte at offset 0, the same for each taker; it may lie past the end, so an
  // empty file can be locked.
  if (LockFileEx(reinterpret_cast<HANDLE>(handle_),
                 LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    return Attempt::taken;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Attempt::busy;
  error = systemMessage(toUtf8(path), code);
  return Attempt::failed;
}

}  // namespace platform
