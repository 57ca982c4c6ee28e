// POSIX: flock on a descriptor, which ends with the process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor_posix.h"
#include "platform/file_lock.h"

namespace platform {

FileLock::~FileLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

FileLock::Attempt FileLock::tryTake(const NativeString& path, std::string& error) {
  if (handle_ < 0) {
    // Not blocking: a FIFO by that name would hold the open until a writer came.
    Descriptor fd(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
    struct stat info;
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
      error = errnoText(path);
      return Attempt::failed;
    }
    if (!S_ISREG(info.st_mode)) {
      error = path + ": not a regular file";
      return Attempt::failed;
    }
    handle_ = fd.release();
  }
  if (flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) return Attempt::taken;
  if (errno == EWOULDBLOCK || errno == EINTR) return Attempt::busy;
  error = errnoText(path);
  return Attempt::failed;
}

}  // namespace platform
