// An advisory lock on a file, which processes that ask for the same lock
// respect: held until the lock is destroyed or the process ends, however it
// ends. The build links file_lock_posix.cpp or file_lock_windows.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

class FileLock {
 public:
  enum class Attempt { taken, busy, failed };

  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the file, created empty when missing and never written, and takes
  // its lock if no other process holds it; `busy` when one does. `failed`,
  // with the reason, when the file cannot be opened or is no regular file.
  Attempt tryTake(const NativeString& path, std::string& error);

 private:
  std::intptr_t handle_ = -1;  // the platform's descriptor or handle
};

}  // namespace platform
