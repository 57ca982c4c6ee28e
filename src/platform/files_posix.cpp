// POSIX: files and folders through stat, openat and readdir, reaching paths
// of any length.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/descriptor_posix.h"
#include "platform/files.h"
#include "platform/long_path_posix.h"

namespace platform {
namespace {

// stat or lstat (`flags`), for a path of any length.
int statAnyLength(const NativeString& path, struct stat& info, int flags) {
  const PathFrom from = reachablePath(path);
  if (from.folder == -1) return -1;
  const int result = fstatat(from.folder, from.rest.c_str(), &info, flags);
  const int error = errno;
  release(from);
  errno = error;
  return result;
}

// False, with the reason, unless `fd` was opened on a regular file, whose
// status is then in `info`: a FIFO or a device must not be read.
bool isRegularFile(int fd, const std::string& path, struct stat& info, std::string& error) {
  if (fd < 0 || fstat(fd, &info) != 0) {
    error = errnoText(path);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  return true;
}

// Opens the file at the path, of any length, for reading, if it is a regular
// file (its status then in `info`). O_NONBLOCK keeps the open itself from
// waiting for a FIFO's writer.
bool openRegularFile(const NativeString& path, Descriptor& fd, struct stat& info,
                     std::string& error) {
  const PathFrom from = reachablePath(path);
  fd.reset(from.folder == -1
               ? -1
               : openat(from.folder, from.rest.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int openError = errno;
  release(from);
  errno = openError;
  return isRegularFile(fd.get(), path, info, error);
}

void statusOf(const struct stat& info, FileStatus& status) {
  status.directory = S_ISDIR(info.st_mode);
  status.identity = {static_cast<std::uint64_t>(info.st_dev), 0,
                     static_cast<std::uint64_t>(info.st_ino)};
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

bool fileStatus(const NativeString& path, FileStatus& status) {
  struct stat info;
  if (statAnyLength(path, info, 0) != 0) return false;
  statusOf(info, status);
  return true;
}

bool fileStatus(const NativeString& path, FileStatus& status, bool& isLink) {
  struct stat info;
  if (statAnyLength(path, info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  isLink = S_ISLNK(info.st_mode);
  // A link's own status is not that of what it reaches.
  if (isLink && statAnyLength(path, info, 0) != 0) return false;
  statusOf(info, status);
  return true;
}

FileProblem fileProblem(const NativeString& path) {
  struct stat info;
  if (statAnyLength(path, info, 0) == 0) return {};  // examinable again by now
  FileProblem problem;
  problem.missing = errno == ENOENT;
  problem.message = std::strerror(errno);
  return problem;
}

const bool kWindowsPaths = false;

bool absolutePath(const NativeString& path, NativeString& absolute, std::string& error) {
  if (!path.empty() && path[0] == '/') {
    absolute = path;
    return true;
  }
  std::string folder(4096, '\0');
  while (!getcwd(folder.data(), folder.size())) {
    if (errno != ERANGE) {
      error = errnoText("the current folder");
      return false;
    }
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  absolute = folder + "/" + path;
  return true;
}

std::string pathKey(const NativeString& normalized) { return normalized; }

bool listFolder(const NativeString& folder, std::vector<NativeString>& names) {
  const PathFrom from = reachablePath(folder);
  if (from.folder == -1) return false;
  DIR* dir = nullptr;
  if (from.folder == AT_FDCWD) {
    // Taken whole: opendir opens it with fewer calls than fdopendir, which
    // asks again what the descriptor is.
    dir = opendir(from.rest.c_str());
  } else {
    const int fd = openat(from.folder, from.rest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    release(from);
    dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir && fd >= 0) close(fd);
  }
  if (!dir) return false;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return true;
}

NativeString joinPath(const NativeString& folder, const NativeString& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::vector<NativeString> standardModuleFolders() {
  std::vector<NativeString> folders;
  if (const char* home = std::getenv("HOME"); home && *home) {
    folders.push_back(joinPath(home, ".vst3"));
  }
  folders.push_back("/usr/lib/vst3");
  folders.push_back("/usr/local/lib/vst3");
  return folders;
}

std::vector<NativeString> otherArchitectureModuleFolders() { return {}; }

std::vector<NativeString> foldersNeverSearched() { return {"/proc", "/sys", "/dev"}; }

NativeString siblingProgram(const std::string& name) {
  std::string self(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) return name;
  self.resize(static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + name;
}

std::string toUtf8(const NativeString& text) { return text; }
NativeString fromUtf8(const std::string& text) { return text; }

// Only a regular file is read, and no more of it than its size when opened:
// a FIFO would block, a device such as /dev/zero never end. O_NONBLOCK keeps
// the open itself from waiting for a FIFO's writer.
bool readFile(const NativeString& path, std::string& content, std::string& error,
              std::uint64_t limit) {
  Descriptor fd;
  struct stat info;
  if (!openRegularFile(path, fd, info, error)) return false;
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    error = path + ": too large: " + std::to_string(info.st_size) + " bytes, more than " +
            std::to_string(limit);
    return false;
  }
  content.clear();
  const auto size = static_cast<std::size_t>(info.st_size);
  content.reserve(size);
  char buffer[65536];
  while (content.size() < size) {
    const ssize_t got = read(fd.get(), buffer, std::min(sizeof buffer, size - content.size()));
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errnoText(path);
      return false;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// No program holds a file unshared here: there is nothing to wait for.
bool readFileStart(const NativeString& path, std::size_t count, std::string& content,
                   std::string& error, int /*heldWaitMilliseconds*/) {
  Descriptor fd;
  struct stat info;
  if (!openRegularFile(path, fd, info, error)) return false;
  content.assign(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t part = read(fd.get(), content.data() + got, count - got);
    if (part == 0) break;
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) {
      error = errnoText(path);
      return false;
    }
    got += static_cast<std::size_t>(part);
  }
  content.resize(got);
  return true;
}

bool renameFile(const NativeString& from, const NativeString& to, std::string& error) {
  // A hard link fails where the name is taken, so nothing is ever replaced.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return true;
    error = errnoText(from);
    unlink(to.c_str());
    return false;
  }
  if (errno == EEXIST) {
    error = to + ": already there";
    return false;
  }
  // A file system without hard links: the name is checked, then taken.
  struct stat info;
  if (lstat(to.c_str(), &info) == 0) {
    error = to + ": already there";
    return false;
  }
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  error = errnoText(from);
  return false;
}

std::string databasePath(const NativeString& path) { return path; }
const char* databaseFileLayer() { return nullptr; }

bool isMissing(const NativeString& path) {
  struct stat info;
  return statAnyLength(path, info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool isHeldUnshared(const NativeString&) { return false; }

bool removeFile(const NativeString& path, std::string& error) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  error = errnoText(path);
  return false;
}

}  // namespace platform
