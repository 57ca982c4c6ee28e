// POSIX: stat and readdir, posix_spawn into a process group of its own,
// poll over the child's pipes and a self-pipe that signals interruption.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/long_path_posix.h"
#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> interruptFlag{false};
int interruptPipe[2] = {-1, -1};  // readable once an interruption came

void onInterrupt(int) {
  const int saved = errno;
  interruptFlag = true;
  const char byte = 1;
  if (write(interruptPipe[1], &byte, 1) < 0) {
  }  // full: it is readable already
  errno = saved;
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Reads what is there; false at end of file or on error.
bool drain(int fd, std::string& into, std::size_t cap, bool& cut) {
  char buffer[65536];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  const std::size_t room = cap > into.size() ? cap - into.size() : 0;
  const std::size_t kept = std::min(room, static_cast<std::size_t>(got));
  into.append(buffer, kept);
  if (kept < static_cast<std::size_t>(got)) cut = true;
  return true;
}

// Takes what was written before the writers ended, without waiting for an
// end of file that a lingering holder of the pipe would withhold.
void drainWritten(int fd, std::string& into, std::size_t cap, bool& cut) {
  pollfd readable = {fd, POLLIN, 0};
  while (poll(&readable, 1, 0) == 1 && drain(fd, into, cap, cut)) {
  }
}

// Starts the child in a process group of its own, with the signals this
// process ignores or blocks back at their defaults.
bool spawn(const NativeString& program, const NativeString& argument, int out, int err, pid_t& pid,
           std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, signal);
  sigset_t noMask;
  sigemptyset(&noMask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &noMask);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string programCopy = program, argumentCopy = argument;
  char* argv[] = {programCopy.data(), argumentCopy.data(), nullptr};
  const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) error = program + ": " + std::strerror(failed);
  return failed == 0;
}

void recordStatus(int status, ChildRun& run) {
  if (WIFSIGNALED(status)) {
    run.end = ChildRun::End::signalled;
    run.code = static_cast<std::uint32_t>(WTERMSIG(status));
  } else {
    run.end = ChildRun::End::exited;
    run.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  }
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count() + 1, 100)));
}

}  // namespace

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

}  // namespace

bool fileStatus(const NativeString& path, FileStatus& status) {
  struct stat info;
  if (statAnyLength(path, info, 0) != 0) return false;
  status.directory = S_ISDIR(info.st_mode);
  status.identity = {static_cast<std::uint64_t>(info.st_dev), 0,
                     static_cast<std::uint64_t>(info.st_ino)};
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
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

bool isLink(const NativeString& path) {
  struct stat info;
  return statAnyLength(path, info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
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
  const int fd = openat(from.folder, from.rest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  release(from);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    if (fd >= 0) close(fd);
    return false;
  }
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

NativeString siblingProgram(const std::string& name) {
  std::string self(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) return name;
  self.resize(static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + name;
}

std::string toUtf8(const NativeString& text) { return text; }
NativeString fromUtf8(const std::string& text) { return text; }

bool readFile(const NativeString& path, std::string& content, std::string& error) {
  Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = errnoText(path);
    return false;
  }
  content.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errnoText(path);
      return false;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

bool isMissing(const NativeString& path) {
  struct stat info;
  return lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool replaceFile(const NativeString& path, const std::string& content, std::string& error) {
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  Descriptor fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    error = errnoText(temporary);
    return false;
  }
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t put = write(fd.get(), content.data() + written, content.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) break;
    written += static_cast<std::size_t>(put);
  }
  // On disk before the rename, so a crash cannot leave an empty file behind.
  const bool complete = written == content.size() && fsync(fd.get()) == 0;
  if (!complete) error = errnoText(temporary);
  fd.reset();
  if (complete && rename(temporary.c_str(), path.c_str()) == 0) return true;
  if (complete) error = errnoText(path);
  unlink(temporary.c_str());
  return false;
}

bool removeFile(const NativeString& path, std::string& error) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  error = errnoText(path);
  return false;
}

AppendFile::~AppendFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool AppendFile::open(const NativeString& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errnoText(path);
    return false;
  }
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = fd;
  return true;
}

bool AppendFile::append(const std::string& text, std::string& error) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t put =
        write(static_cast<int>(handle_), text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      error = errnoText("append");
      return false;
    }
    written += static_cast<std::size_t>(put);
  }
  return true;
}

bool AppendFile::flushToDisk(std::string& error) {
  if (fdatasync(static_cast<int>(handle_)) == 0) return true;
  error = errnoText("flush to disk");
  return false;
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void writeText(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

unsigned processorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count ? count : 1;
}

void prepareForChildren() {
  if (pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed output pipe is an error, not a death
}

void setForcedEndHandler(std::function<void()>) {}  // the main loop saves after a signal

bool interrupted() { return interruptFlag; }

ChildRun runChild(const NativeString& program, const NativeString& argument,
                  const ChildLimits& limits) {
  const double timeLimit = limits.seconds;
  const std::size_t errCap = limits.errCap;
  ChildRun run;
  const auto start = Clock::now();
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeLimit));
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    run.startError = errnoText("pipe");
    return run;
  }
  Descriptor outRead(outPipe[0]), outWrite(outPipe[1]);
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    run.startError = errnoText("pipe");
    return run;
  }
  Descriptor errRead(errPipe[0]), errWrite(errPipe[1]);

  pid_t pid = 0;
  if (!spawn(program, argument, outWrite.get(), errWrite.get(), pid, run.startError)) return run;
  outWrite.reset();
  errWrite.reset();

  // Read both pipes until they close; standard output is kept whole.
  bool outOpen = true, errOpen = true, outCut = false;
  int status = 0;
  bool reaped = false;
  while ((outOpen || errOpen) && run.end == ChildRun::End::notStarted) {
    pollfd fds[3] = {{outOpen ? outRead.get() : -1, POLLIN, 0},
                     {errOpen ? errRead.get() : -1, POLLIN, 0},
                     {interruptPipe[0], POLLIN, 0}};
    const int ready = poll(fds, 3, millisecondsUntil(deadline));
    if (ready < 0 && errno != EINTR) break;
    if (interruptFlag) run.end = ChildRun::End::interrupted;
    if (fds[0].revents) outOpen = drain(outRead.get(), run.out, SIZE_MAX, outCut);
    if (fds[1].revents) errOpen = drain(errRead.get(), run.err, errCap, run.errCut);
    // Something it started may hold the pipes open after it has ended.
    if (ready == 0 && waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      if (outOpen) drainWritten(outRead.get(), run.out, SIZE_MAX, outCut);
      if (errOpen) drainWritten(errRead.get(), run.err, errCap, run.errCut);
      break;
    }
    if (Clock::now() >= deadline) run.end = ChildRun::End::timedOut;
  }
  // The pipes have closed: wait for the end itself, still within the limit.
  auto pause = std::chrono::microseconds(100);
  while (!reaped && run.end == ChildRun::End::notStarted) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
    } else if (interruptFlag) {
      run.end = ChildRun::End::interrupted;
    } else if (Clock::now() >= deadline) {
      run.end = ChildRun::End::timedOut;
    } else {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
  }
  // The whole group goes, whether the child ended by itself or not; while any
  // member lives, the group's id cannot be given to another process.
  killpg(pid, SIGKILL);
  if (!reaped) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (run.end == ChildRun::End::notStarted) recordStatus(status, run);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

}  // namespace platform
