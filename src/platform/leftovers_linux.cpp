// Linux: the census as child subreaper, and a sweep of /proc for processes
// carrying a probe's mark. A sweep reads every process's environment, so it
// is made only when a probe's lifeline shows that something it started still
// runs, and once at the end of a scan.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/leftovers.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMarkName[] = "VSTCENSUS_PROBE_MARK";

// The start of every mark this process gives: "VSTCENSUS_PROBE_MARK=PID.".
std::string markPrefix() { return std::string(kMarkName) + "=" + std::to_string(getpid()) + "."; }

// The whole of a small file of /proc; empty when it cannot be read.
std::string readProcFile(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[16384];
  constexpr std::size_t kCap = 1 << 20;  // an environment larger than this is no probe's
  ssize_t got;
  while (content.size() < kCap && (got = read(fd, buffer, sizeof buffer)) > 0) {
    content.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return content;
}

// Whether the environment holds `entry` whole, or an entry starting with it.
bool environmentHas(const std::string& environment, const std::string& entry, bool asPrefix) {
  for (std::size_t at = 0; at < environment.size();) {
    std::size_t end = environment.find('\0', at);
    if (end == std::string::npos) end = environment.size();
    const std::size_t length = end - at;
    if (asPrefix ? length >= entry.size() && environment.compare(at, entry.size(), entry) == 0
                 : length == entry.size() && environment.compare(at, length, entry) == 0) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

struct ProcessState {
  bool ended = true;  // a zombie, or gone
  pid_t parent = 0;
};

// From /proc/PID/stat, whose second field (the name) may hold spaces and
// parentheses: the fields after it follow the last ')'.
ProcessState stateOf(const std::string& pid) {
  const std::string stat = readProcFile("/proc/" + pid + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return {};
  // ") S PPID ..."
  return {stat[close + 2] == 'Z' || stat[close + 2] == 'X',
          static_cast<pid_t>(std::atol(stat.c_str() + close + 4))};
}

struct Sweep {
  std::size_t signalled = 0;
  std::vector<pid_t> children;  // ours to wait for
};

// Sends SIGKILL to each process that carries the mark (or any of this
// process's marks), and with `orChild` to each child of this process. The
// signal goes through a pidfd taken before the process is examined, so a
// pid reused meanwhile is never hit.
Sweep killMarked(const std::string& mark, bool asPrefix, bool orChild) {
  Sweep sweep;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return sweep;
  while (const dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name));
    if (pid == self) continue;
    const int pidfd = openPidfd(pid);
    if (pidfd < 0) continue;  // gone already
    const ProcessState state = stateOf(name);
    const bool ours = state.parent == self;
    if (state.ended) {
      if (ours) sweep.children.push_back(pid);  // to be waited for, not killed
    } else if ((orChild && ours) ||
               environmentHas(readProcFile(std::string("/proc/") + name + "/environ"), mark,
                              asPrefix)) {
      if (syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) ++sweep.signalled;
      if (ours) sweep.children.push_back(pid);
    }
    close(pidfd);
  }
  closedir(proc);
  return sweep;
}

// Waits a little for killed children, so none is left a zombie.
void reap(const std::vector<pid_t>& children, Clock::time_point deadline) {
  for (const pid_t child : children) {
    while (waitpid(child, nullptr, WNOHANG) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace

// Through syscall(): the C library's declarations of these came late.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void adoptOrphans() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  unsetenv(kMarkName);
}

std::string newProbeMark() {
  static std::atomic<unsigned long> serial{0};
  return markPrefix() + std::to_string(++serial);
}

bool lifelineEnded(int lifeline) {
  // A probe may have filled it (64 KiB on Linux): drained in large reads, so
  // a full pipe costs one round of the sweep, not a thousand; a writer that
  // keeps writing is still there after a few.
  char drained[64 * 1024];
  for (int round = 0; round < 16; ++round) {
    pollfd ready = {lifeline, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) return false;
    const ssize_t got = read(lifeline, drained, sizeof drained);
    if (got <= 0) return got == 0;  // no writer left, or nothing to read yet
  }
  return false;
}

void endMarked(const std::string& mark, int lifeline, Clock::time_point deadline) {
  while (!lifelineEnded(lifeline) && Clock::now() < deadline) {
    const Sweep sweep = killMarked(mark, false, false);
    reap(sweep.children, deadline);
    // What was killed needs a moment to let go of the lifeline; what it
    // started may only now have been orphaned.
    std::this_thread::sleep_for(std::chrono::milliseconds(sweep.signalled ? 1 : 5));
  }
}

void endAllMarked(std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  const std::string prefix = markPrefix();
  for (;;) {
    const Sweep sweep = killMarked(prefix, true, true);
    reap(sweep.children, deadline);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }  // those that ended by themselves
    if (sweep.signalled == 0 || Clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace platform
