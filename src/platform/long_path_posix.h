// POSIX: reaching a file whose full path is longer than the system takes in
// one call (PATH_MAX), through the folders on its way, opened a few at a
// time. Shared by the probe's and the census's POSIX files.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace platform {

// Pieces this long or shorter are taken in one call, with room to spare for a
// "/proc/self/fd/N/" in front.
constexpr std::size_t kLongPathPiece = PATH_MAX - 64;

// A folder on the way to a path, and the rest of the path from it. For a
// path short enough to take whole, the folder is the current one (AT_FDCWD)
// and the rest the path itself; else the folder is opened, for the caller to
// close, and is -1 when it could not be (errno says why).
struct PathFrom {
  int folder = AT_FDCWD;
  std::string rest;
};

inline PathFrom reachablePath(const std::string& path) {
  if (path.size() <= kLongPathPiece) return {AT_FDCWD, path};
  PathFrom from{AT_FDCWD, path};
  while (from.rest.size() > kLongPathPiece) {
    // The longest run of whole folders that fits in one call.
    const std::size_t cut = from.rest.rfind('/', kLongPathPiece);
    if (cut == std::string::npos || cut == 0) {
      if (from.folder != AT_FDCWD) close(from.folder);
      errno = ENAMETOOLONG;  // one name alone is too long
      return {-1, ""};
    }
    const int next =
        openat(from.folder, from.rest.substr(0, cut).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (from.folder != AT_FDCWD) close(from.folder);
    if (next < 0) {
      errno = error;
      return {-1, ""};
    }
    from.folder = next;
    from.rest.erase(0, cut + 1);
  }
  return from;
}

// Closes what reachablePath opened.
inline void release(const PathFrom& from) {
  if (from.folder >= 0) close(from.folder);
}

}  // namespace platform
