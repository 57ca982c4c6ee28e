// POSIX (Linux): stat and readdir; children started with vfork into a
// process group of their own, asking to die with the census; poll over the
// child's pipes, its pidfd and a self-pipe that signals interruption.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "platform/leftovers.h"
#include "platform/long_path_posix.h"
#include "platform/process.h"
#include "scan/step_area.h"
#include "scan/steps.h"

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

// For poll: the time left, rounded up, at most `cap` so that a wait can
// notice an interruption.
int millisecondsUntil(Clock::time_point deadline, long long cap = 100) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count() + 1, cap)));
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void release() { fd_ = -1; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A probe's lifeline: the write end of a pipe that the census reads, at this
// descriptor in the probe and in all it starts. When no process holds it any
// more, nothing the probe started is left (short of one that closed it).
constexpr int kLifelineFd = 3;
// The probe's step channel (scan/steps.h): shared memory the size of the
// step area, at this descriptor in the probe only (it maps it and closes it).
constexpr int kStepChannelFd = 4;
// How long a killed child may take to end; its pipes to close once it has;
// what it started to be found and ended.
constexpr auto kKillPatience = std::chrono::seconds(5);
constexpr auto kDrainPatience = std::chrono::milliseconds(200);
constexpr auto kSweepPatience = std::chrono::seconds(2);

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

// Standard output, which may be a report of hundreds of megabytes: read
// straight into blocks that double in size, and joined once at the end. A
// growing string would copy itself at each doubling and hold both copies at
// once. Where memory runs out, the output is dropped, and still read to its
// end so the child is not held up.
class OutputBlocks {
 public:
  // False at end of file or on error.
  bool readFrom(int fd) {
    if (lost_ || (used_ == capacity_ && !grow())) {
      char ignored[65536];
      const ssize_t got = ::read(fd, ignored, sizeof ignored);
      return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
    }
    const ssize_t got = ::read(fd, blocks_.back().get() + used_, capacity_ - used_);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    used_ += static_cast<std::size_t>(got);
    return got > 0;
  }

  // The whole output, each block freed as it is copied; empty and `lost` set
  // when memory ran out.
  std::string take(bool& lost) {
    std::string whole;
    if (!lost_) {
      try {
        whole.reserve(total_ + used_);
        adviseDocumentBuffer(whole.data(), whole.capacity());
      } catch (const std::bad_alloc&) {
        lost_ = true;
      }
    }
    for (std::size_t i = 0; i < blocks_.size() && !lost_; ++i) {
      whole.append(blocks_[i].get(), i + 1 < blocks_.size() ? sizes_[i] : used_);
      blocks_[i].reset();
    }
    blocks_.clear();
    lost = lost_;
    if (lost_) whole = std::string();
    return whole;
  }

 private:
  bool grow() {
    constexpr std::size_t kFirst = 64 * 1024, kLargest = std::size_t{64} << 20;
    const std::size_t size = blocks_.empty() ? kFirst : std::min(capacity_ * 2, kLargest);
    std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
    if (!block) {
      lost_ = true;
      blocks_.clear();
      return false;
    }
    if (!blocks_.empty()) {
      total_ += used_;
      sizes_.push_back(used_);
    }
    adviseDocumentBuffer(block.get(), size);
    blocks_.push_back(std::move(block));
    capacity_ = size;
    used_ = 0;
    return true;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> sizes_;       // of each full block
  std::size_t total_ = 0;                // in full blocks
  std::size_t capacity_ = 0, used_ = 0;  // of the last block
  bool lost_ = false;
};

// A child's standard output (kept whole) and error (kept up to a cap).
class Output {
 public:
  Output(int out, int err, std::size_t errCap) : out_(out), err_(err), errCap_(errCap) {}

  // Waits up to `milliseconds` for either pipe, `other` or an interruption,
  // and reads what came. True when `other` is readable.
  bool waitAndRead(int other, int milliseconds, ChildRun& run) {
    pollfd fds[4] = {
        {out_, POLLIN, 0}, {err_, POLLIN, 0}, {other, POLLIN, 0}, {interruptPipe[0], POLLIN, 0}};
    if (poll(fds, 4, milliseconds) <= 0) return false;
    read(fds, run);
    return fds[2].revents != 0;
  }

  std::string takeOut(bool& lost) { return outBlocks_.take(lost); }

  // Reads until both pipes close, or until `deadline`; what was written by
  // then is read either way.
  void drainUntil(Clock::time_point deadline, ChildRun& run) {
    while (out_ >= 0 || err_ >= 0) {
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (poll(fds, 2, millisecondsUntil(deadline, 50)) <= 0) return;
      read(fds, run);
    }
  }

 private:
  void read(const pollfd* fds, ChildRun& run) {
    if (fds[0].revents && !outBlocks_.readFrom(out_)) out_ = -1;
    if (fds[1].revents && !drain(err_, run.err, errCap_, run.errCut)) err_ = -1;
  }

  int out_, err_;  // -1 once closed
  std::size_t errCap_;
  OutputBlocks outBlocks_;
};

// The probe's step area: zero-filled shared memory the census maps to read
// and hands the probe to write (scan/step_area.h).
class StepArea {
 public:
  StepArea() = default;
  ~StepArea() {
    if (view_) munmap(view_, scan::kStepAreaSize);
  }
  StepArea(const StepArea&) = delete;
  StepArea& operator=(const StepArea&) = delete;

  bool open() {
    fd_.reset(memfd_create("vstcensus-steps", MFD_CLOEXEC));
    if (fd_.get() < 0 || ftruncate(fd_.get(), scan::kStepAreaSize) != 0) return false;
    void* view = mmap(nullptr, scan::kStepAreaSize, PROT_READ, MAP_SHARED, fd_.get(), 0);
    if (view == MAP_FAILED) return false;
    view_ = static_cast<unsigned char*>(view);
    return true;
  }
  int fd() const { return fd_.get(); }
  std::string lastRecord() const { return view_ ? scan::readStepRecord(view_) : std::string(); }

 private:
  Descriptor fd_;
  unsigned char* view_ = nullptr;
};

// Everything a child needs, made before it is started: between vfork and
// exec the child shares this process's memory and may make system calls only.
struct Launch {
  std::string program, argument;
  std::vector<std::string> environment;
  std::vector<char*> argv, envp;
  int out = -1, err = -1, lifeline = -1, steps = -1;
  std::uint64_t memory = 0;
  pid_t parent = 0;

  // This process's environment with `added` ("NAME=VALUE" each), which
  // replace any entries of the same names.
  Launch(const NativeString& path, const NativeString& arg, const std::vector<std::string>& added)
      : program(path), argument(arg) {
    for (char** entry = environ; *entry; ++entry) {
      if (!replaced(*entry, added)) environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), added.begin(), added.end());
    argv = {program.data(), argument.data(), nullptr};
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  Launch(const Launch&) = delete;  // argv and envp point into it
  Launch& operator=(const Launch&) = delete;

 private:
  static bool replaced(const char* entry, const std::vector<std::string>& added) {
    for (const std::string& mine : added) {
      const std::size_t name = mine.find('=') + 1;  // with its '='
      if (std::strncmp(entry, mine.c_str(), name) == 0) return true;
    }
    return false;
  }
};

// `fd` as descriptor `target`, left open across exec.
bool placeAt(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

// In the child, all signals blocked: default dispositions for what this
// process handles or ignores, a process group of its own, death with the
// census, the memory limit, the descriptors, then the program.
[[noreturn]] void becomeChild(const Launch& launch, volatile int* failure) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaction(signal, &defaults, nullptr);
  setpgid(0, 0);
  // Asked first, then checked: had the census died before the request, the
  // child would already belong to another parent.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != launch.parent) _exit(127);
  if (launch.memory) {
    const rlimit limit = {launch.memory, launch.memory};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      *failure = errno;
      _exit(127);
    }
  }
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || !placeAt(null, STDIN_FILENO) || !placeAt(launch.out, STDOUT_FILENO) ||
      !placeAt(launch.err, STDERR_FILENO) || !placeAt(launch.lifeline, kLifelineFd) ||
      !placeAt(launch.steps, kStepChannelFd)) {
    *failure = errno;
    _exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(launch.program.c_str(), launch.argv.data(), launch.envp.data());
  *failure = errno;
  _exit(127);
}

// vfork rather than posix_spawn: the child must ask to die with its parent
// and take its memory limit before the program runs.
bool spawn(const Launch& launch, pid_t& pid, std::string& error) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  volatile int failure = 0;
  pid = vfork();
  if (pid == 0) becomeChild(launch, &failure);
  const int vforkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    error = launch.program + ": " + std::strerror(vforkError);
    return false;
  }
  if (failure != 0) {
    waitpid(pid, nullptr, 0);  // it has ended already
    error = launch.program + ": " + std::strerror(failure);
    return false;
  }
  return true;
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

// Waits for the child to end, by its pidfd when there is one.
bool waitForEnd(pid_t pid, int ending, int& status, Clock::time_point deadline) {
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() >= deadline) return false;
    pollfd fd = {ending, POLLIN, 0};
    poll(&fd, 1, ending >= 0 ? millisecondsUntil(deadline) : 5);
  }
  return true;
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

// Only a regular file is read, and no more of it than its size when opened:
// a FIFO would block, a device such as /dev/zero never end. O_NONBLOCK keeps
// the open itself from waiting for a FIFO's writer.
bool readFile(const NativeString& path, std::string& content, std::string& error,
              std::uint64_t limit) {
  Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
    error = errnoText(path);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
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

bool isMissing(const NativeString& path) {
  struct stat info;
  return lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool replaceFile(const NativeString& path, const std::string& content, std::string& error) {
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  // A stale name from an earlier census of this pid is replaced; a link or a
  // FIFO put there is not followed or waited on.
  unlink(temporary.c_str());
  Descriptor fd(
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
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

// Whatever is at the path, only a regular file is appended to: a FIFO would
// block the open or the writes, a link to a device swallow the results.
// O_NONBLOCK keeps the open itself from waiting for a FIFO's reader.
bool AppendFile::open(const NativeString& path, std::string& error) {
  Descriptor fd(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
  struct stat info;
  if (fd.get() < 0 && errno == ENXIO) {  // a FIFO that no one reads
    error = path + ": not a regular file";
    return false;
  }
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
    error = errnoText(path);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  if (fcntl(fd.get(), F_SETFL, O_APPEND) != 0) {
    error = errnoText(path);
    return false;
  }
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = fd.get();
  fd.release();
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

bool writeText(std::FILE* stream, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written;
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
  // A closed terminal or a dropped ssh session ends the scan as SIGTERM
  // does, results kept; unless it was started to outlive them (nohup).
  struct sigaction hangUp {};
  if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) {
    sigaction(SIGHUP, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);  // a closed output pipe is an error, not a death
  adoptOrphans();
}

void setForcedEndHandler(std::function<void()>) {}  // the main loop saves after a signal

bool interrupted() { return interruptFlag; }

void interruptNow() { onInterrupt(0); }

ChildRun runChild(const NativeString& program, const NativeString& argument,
                  const ChildLimits& limits) {
  ChildRun run;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(limits.seconds));
  int outPipe[2], errPipe[2], lifelinePipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    run.startError = errnoText("pipe");
    return run;
  }
  Descriptor outRead(outPipe[0]), outWrite(outPipe[1]);
  // Fewer, larger reads of a long report; where the system refuses, the
  // pipe keeps its default size.
  fcntl(outRead.get(), F_SETPIPE_SZ, 1 << 20);
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    run.startError = errnoText("pipe");
    return run;
  }
  Descriptor errRead(errPipe[0]), errWrite(errPipe[1]);
  if (pipe2(lifelinePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    run.startError = errnoText("pipe");
    return run;
  }
  Descriptor lifeline(lifelinePipe[0]), lifelineWrite(lifelinePipe[1]);
  // Moved above the descriptors the child is given, so that placing one
  // cannot close it first.
  StepArea area;
  Descriptor stepsWrite(area.open() ? fcntl(area.fd(), F_DUPFD_CLOEXEC, kStepChannelFd + 1) : -1);
  if (stepsWrite.get() < 0) {
    run.startError = errnoText("step area");
    return run;
  }

  const std::string mark = newProbeMark();
  const std::string channel =
      std::string(scan::kStepChannelVariable) + "=" + std::to_string(kStepChannelFd);
  Launch launch(program, argument, {mark, channel});
  launch.out = outWrite.get();
  launch.err = errWrite.get();
  launch.lifeline = lifelineWrite.get();
  launch.steps = stepsWrite.get();
  launch.memory = limits.memory;
  launch.parent = getpid();
  pid_t pid = 0;
  if (!spawn(launch, pid, run.startError)) return run;
  outWrite.reset();
  errWrite.reset();
  lifelineWrite.reset();
  stepsWrite.reset();
  // Readable once the child has ended. Without pidfds (before Linux 5.3) the
  // child is looked for every few milliseconds instead.
  Descriptor ending(openPidfd(pid));

  Output output{outRead.get(), errRead.get(), limits.errCap};
  int status = 0;
  bool ended = false;
  while (run.end == ChildRun::End::notStarted) {
    const int wait =
        ending.get() >= 0 ? millisecondsUntil(deadline) : std::min(millisecondsUntil(deadline), 5);
    const bool readable = output.waitAndRead(ending.get(), wait, run);
    if ((readable || ending.get() < 0) && waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (interruptFlag) {
      run.end = ChildRun::End::interrupted;
    } else if (Clock::now() >= deadline) {
      run.end = ChildRun::End::timedOut;
    }
  }
  // The probe's own time: not what its leftovers add.
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // By its pid as well as its group: it may have left the group. A killed
  // process ends at once unless the kernel holds it; one that still has not
  // is left to the sweep at the end of the scan.
  if (!ended) kill(pid, SIGKILL);
  killpg(pid, SIGKILL);
  if (!ended) ended = waitForEnd(pid, ending.get(), status, Clock::now() + kKillPatience);
  if (run.end == ChildRun::End::notStarted) recordStatus(status, run);

  // What it wrote before it ended is in the pipes; anything that still holds
  // them, or the lifeline, is something it started.
  output.drainUntil(Clock::now() + kDrainPatience, run);
  endMarked(mark, lifeline.get(), Clock::now() + kSweepPatience);
  output.drainUntil(Clock::now(), run);
  run.out = output.takeOut(run.outLost);
  run.step = area.lastRecord();
  return run;
}

void endLeftovers() { endAllMarked(std::chrono::milliseconds(2000)); }

}  // namespace platform
