// POSIX: a module's file read in pieces for the load diagnosis, and the
// kind of image this system's loader takes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/long_path_posix.h"
#include "platform/module_files.h"
#include "platform/processor_posix.h"

namespace platform {

const NativeImage kNativeImage = {false, kProcessor.elfMachine, kProcessor.wide, false};

FilePieces::~FilePieces() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool FilePieces::open(const NativeString& path, std::string& error) {
  const PathFrom from = reachablePath(path);
  // Not blocking: a pipe named like a module must not hold the census up.
  const int fd = from.folder == -1 ? -1
                                   : openat(from.folder, from.rest.c_str(),
                                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  const int openError = errno;
  if (from.folder >= 0) close(from.folder);
  if (fd < 0) {
    error = path + ": " + std::strerror(openError);
    return false;
  }
  handle_ = fd;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  size_ = static_cast<std::uint64_t>(info.st_size);
  return true;
}

std::string FilePieces::read(std::uint64_t offset, std::size_t size) const {
  std::string bytes;
  if (handle_ < 0 || offset >= size_) return bytes;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(static_cast<int>(handle_), &bytes[done], bytes.size() - done,
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // shrunk meanwhile, or unreadable: what came is what there is
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::vector<NativeString> librarySearchFolders() { return {}; }

}  // namespace platform
