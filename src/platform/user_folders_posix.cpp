// POSIX: the XDG cache folder, and folders made with mode 0700.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/user_folders.h"

namespace platform {

bool userCacheFolder(NativeString& folder, std::string& problem) {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
    folder = cache;
    return true;
  }
  const char* home = std::getenv("HOME");
  // An empty HOME is treated as unset: its first character is the closing zero, so it fails the
  // '/' test, and `*home` then picks the second message.
  if (!home || home[0] != '/') {
    problem = home && *home ? "HOME is not an absolute path" : "HOME is not set";
    return false;
  }
  folder = joinPath(home, ".cache");
  return true;
}

bool makeUserFolder(const NativeString& path, std::string& problem) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  // Saved at once, as the calls below may change errno before strerror needs it.
  const int error = errno;
  FileStatus status;
  // EEXIST says only that the name is taken, by a file perhaps, so the status decides.
  if (error == EEXIST && fileStatus(path, status)) {
    if (status.directory) return true;
    problem = path + " is not a folder";
    return false;
  }
  problem = "cannot make the folder " + path + ": " + std::strerror(error);
  return false;
}

}  // namespace platform
