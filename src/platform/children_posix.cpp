// POSIX (Linux): children started with vfork into a process group of their
// own, asking to die with the census; poll over the child's pipes, its pidfd
// and a self-pipe that signals interruption.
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

#include "platform/children.h"
#include "platform/descriptor_posix.h"
#include "platform/leftovers.h"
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
constexpr int kBelowNormalNice = 10;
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
  explicit OutputBlocks(const OutputPiece& piece) : piece_(piece) {}

  // False at end of file or on error.
  bool readFrom(int fd) {
    if (lost_ || refused_ || (used_ == capacity_ && !grow())) {
      char ignored[65536];
      const ssize_t got = ::read(fd, ignored, sizeof ignored);
      return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
    }
    char* const into = blocks_.back().get() + used_;
    const ssize_t got = ::read(fd, into, capacity_ - used_);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    used_ += static_cast<std::size_t>(got);
    if (got > 0 && piece_ && !piece_(std::string_view(into, static_cast<std::size_t>(got)))) {
      refused_ = true;
      free();
    }
    return got > 0;
  }

  bool refused() const { return refused_; }

  // The whole output, each block freed as it is copied; empty and `lost` set
  // when memory ran out.
  std::string take(bool& lost) {
    std::string whole;
    if (!lost_ && !refused_) {
      try {
        whole.reserve(total_ + used_);
        adviseDocumentBuffer(whole.data(), whole.capacity());
      } catch (const std::bad_alloc&) {
        lost_ = true;
      }
    }
    for (std::size_t i = 0; i < blocks_.size() && !lost_ && !refused_; ++i) {
      whole.append(blocks_[i].get(), i + 1 < blocks_.size() ? sizes_[i] : used_);
      blocks_[i].reset();
    }
    blocks_.clear();
    lost = lost_;
    if (lost_ || refused_) whole = std::string();
    return whole;
  }

 private:
  void free() {
    blocks_.clear();
    sizes_.clear();
    total_ = capacity_ = used_ = 0;
  }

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

  const OutputPiece& piece_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> sizes_;       // of each full block
  std::size_t total_ = 0;                // in full blocks
  std::size_t capacity_ = 0, used_ = 0;  // of the last block
  bool lost_ = false;
  bool refused_ = false;  // the piece handler refused it: freed, and the rest dropped
};

// A child's standard output (kept whole) and error (kept up to a cap).
class Output {
 public:
  Output(int out, int err, std::size_t errCap, const OutputPiece& piece)
      : out_(out), err_(err), errCap_(errCap), outBlocks_(piece) {}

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
  bool refused() const { return outBlocks_.refused(); }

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
    fd_.reset(memfd_create("vstcensus-steps", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd_.get() < 0 || ftruncate(fd_.get(), scan::kStepAreaSize) != 0) return false;
    // Its size fixed for good: a probe that shrank it (through its own
    // descriptor or /proc/<census>/fd) would end the census by SIGBUS.
    if (fcntl(fd_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return false;
    void* view = mmap(nullptr, scan::kStepAreaSize, PROT_READ, MAP_SHARED, fd_.get(), 0);
    if (view == MAP_FAILED) return false;
    view_ = static_cast<unsigned char*>(view);
    return true;
  }
  int fd() const { return fd_.get(); }
  // The last record and the format stamped with it, into `run`.
  void readLastStep(ChildRun& run) const {
    run.step = view_ ? scan::readStepRecord(view_) : std::string();
    run.stepFormat = view_ ? scan::readStepFormat(view_) : 0;
    run.stepUnreadable = view_ && run.step.empty() && !scan::stepAreaBlank(view_);
  }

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
  bool belowNormal = false;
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
  if (launch.belowNormal) setpriority(PRIO_PROCESS, 0, kBelowNormalNice);  // best effort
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

bool interrupted() { return interruptFlag; }

void interruptNow() { onInterrupt(0); }

namespace {

// The descriptors a child is started with and the ends the census keeps:
// its standard output and error, its lifeline and its step area.
struct ChildChannels {
  Descriptor outRead, outWrite, errRead, errWrite, lifeline, lifelineWrite, stepsWrite;
  StepArea area;

  // False, with the reason, when any of them cannot be made.
  bool open(std::string& error) {
    if (!makePipe(outRead, outWrite, 0) || !makePipe(errRead, errWrite, 0) ||
        !makePipe(lifeline, lifelineWrite, O_NONBLOCK)) {
      error = errnoText("pipe");
      return false;
    }
    // Fewer, larger reads of a long report; where the system refuses, the
    // pipe keeps its default size.
    fcntl(outRead.get(), F_SETPIPE_SZ, 1 << 20);
    // Moved above the descriptors the child is given, so that placing one
    // cannot close it first.
    stepsWrite.reset(area.open() ? fcntl(area.fd(), F_DUPFD_CLOEXEC, kStepChannelFd + 1) : -1);
    if (stepsWrite.get() < 0) {
      error = errnoText("step area");
      return false;
    }
    return true;
  }

  // The child's ends, closed once it holds its own copies.
  void closeChildEnds() {
    outWrite.reset();
    errWrite.reset();
    lifelineWrite.reset();
    stepsWrite.reset();
  }

 private:
  static bool makePipe(Descriptor& read, Descriptor& write, int flags) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | flags) != 0) return false;
    read.reset(ends[0]);
    write.reset(ends[1]);
    return true;
  }
};

// Reads the child's output until it ends, its time is up or the census is
// interrupted. True when it ended by itself, with its wait status.
bool watch(pid_t pid, int ending, Output& output, Clock::time_point deadline, int& status,
           ChildRun& run) {
  while (run.end == ChildRun::End::notStarted) {
    const int wait =
        ending >= 0 ? millisecondsUntil(deadline) : std::min(millisecondsUntil(deadline), 5);
    const bool readable = output.waitAndRead(ending, wait, run);
    if ((readable || ending < 0) && waitpid(pid, &status, WNOHANG) == pid) return true;
    // Ended as it stands; harvest records how.
    if (output.refused()) return false;
    if (interruptFlag) {
      run.end = ChildRun::End::interrupted;
    } else if (Clock::now() >= deadline) {
      run.end = ChildRun::End::timedOut;
    }
  }
  return false;
}

// Ends the child and all it started, and gathers what they left in the pipes.
void harvest(pid_t pid, int ending, bool ended, int status, const std::string& mark,
             ChildChannels& channels, Output& output, ChildRun& run) {
  // By its pid as well as its group: it may have left the group. A killed
  // process ends at once unless the kernel holds it; one that still has not
  // is left to the sweep at the end of the scan.
  if (!ended) kill(pid, SIGKILL);
  killpg(pid, SIGKILL);
  if (!ended) ended = waitForEnd(pid, ending, status, Clock::now() + kKillPatience);
  if (run.end == ChildRun::End::notStarted) recordStatus(status, run);

  // What it wrote before it ended is in the pipes; anything that still holds
  // them, or the lifeline, is something it started.
  output.drainUntil(Clock::now() + kDrainPatience, run);
  endMarked(mark, channels.lifeline.get(), Clock::now() + kSweepPatience);
  output.drainUntil(Clock::now(), run);
  run.out = output.takeOut(run.outLost);
  run.outRefused = output.refused();
  if (run.end == ChildRun::End::exited || run.end == ChildRun::End::signalled) {
    channels.area.readLastStep(run);
  }
}

}  // namespace

ChildRun runChild(const NativeString& program, const NativeString& argument,
                  const ChildLimits& limits, const ChildEnvironment& environment,
                  const OutputPiece& piece) {
  ChildRun run;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(limits.seconds));
  ChildChannels channels;
  if (!channels.open(run.startError)) return run;

  const std::string mark = newProbeMark();
  const std::string channel =
      std::string(scan::kStepChannelVariable) + "=" + std::to_string(kStepChannelFd);
  const std::string lifeline =
      std::string(scan::kLifelineVariable) + "=" + std::to_string(kLifelineFd);
  std::vector<std::string> added = {mark, channel, lifeline};
  for (const auto& [name, value] : environment) added.push_back(name + "=" + value);
  Launch launch(program, argument, added);
  launch.out = channels.outWrite.get();
  launch.err = channels.errWrite.get();
  launch.lifeline = channels.lifelineWrite.get();
  launch.steps = channels.stepsWrite.get();
  launch.memory = limits.memory;
  launch.belowNormal = limits.belowNormal;
  launch.parent = getpid();
  pid_t pid = 0;
  if (!spawn(launch, pid, run.startError)) return run;
  channels.closeChildEnds();
  // Readable once the child has ended. Without pidfds (before Linux 5.3) the
  // child is looked for every few milliseconds instead.
  Descriptor ending(openPidfd(pid));

  Output output{channels.outRead.get(), channels.errRead.get(), limits.errCap, piece};
  int status = 0;
  const bool ended = watch(pid, ending.get(), output, deadline, status, run);
  // The probe's own time: not what its leftovers add.
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Where a stopped probe was at its limit, before the kill: one still
  // loading is tried again, and one that moved on meanwhile must not seem so.
  if (!ended) channels.area.readLastStep(run);
  harvest(pid, ending.get(), ended, status, mark, channels, output, run);
  return run;
}

void endLeftovers() { endAllMarked(std::chrono::milliseconds(2000)); }

}  // namespace platform
