// POSIX: dlopen, "ModuleEntry", descriptor-level stdout, _exit.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/long_path_posix.h"
#include "platform/platform.h"
#include "platform/processor_posix.h"
#include "scan/step_area.h"
#include "scan/steps.h"

namespace platform {
namespace {

// dlopen searches the library path for a name without a slash; "./" keeps it
// to the file that was named. A path longer than dlopen takes is reached
// through the folder it leads to, which stays open as long as the module.
std::string openablePath(const std::string& path) {
  if (path.find('/') == std::string::npos) return "./" + path;
  const PathFrom from = reachablePath(path);
  if (from.folder < 0) return path;  // short enough, or the loader says why not
  return "/proc/self/fd/" + std::to_string(from.folder) + "/" + from.rest;
}

// dlopen keeps no error number: say why the file itself could not be read,
// or 0 when it could and the loader rejected it.
std::uint32_t fileErrorCode(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return static_cast<std::uint32_t>(errno);
  close(fd);
  return 0;
}

// The step area (scan/step_area.h), mapped; null when the census gave none.
unsigned char* stepArea = nullptr;

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor number, all digits, that is no standard stream.
int parseChannel(const char* text) {
  if (!text || !*text || std::strlen(text) > 9) return -1;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return -1;
  }
  const int fd = std::atoi(text);
  return fd > STDERR_FILENO ? fd : -1;
}

// Shared memory of the area's size, open for reading and writing, and not
// what standard output or error leads to.
bool usableChannel(int fd) {
  struct stat status;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) return false;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size != static_cast<off_t>(scan::kStepAreaSize)) {
    return false;
  }
  for (int standard : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat other;
    if (fstat(standard, &other) == 0 && sameFile(status, other)) return false;
  }
  return true;
}

}  // namespace

// The descriptor is closed once mapped: the module, and what it starts,
// never hold it, and a module that opens a file of its own under the number
// cannot receive our records.
bool openStepChannel() {
  const int fd = parseChannel(std::getenv(scan::kStepChannelVariable));
  unsetenv(scan::kStepChannelVariable);
  if (fd < 0 || !usableChannel(fd)) return false;
  void* area = mmap(nullptr, scan::kStepAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (area == MAP_FAILED) return false;
  close(fd);
  stepArea = static_cast<unsigned char*>(area);
  return true;
}

void tellStep(const std::string& record) {
  if (stepArea) scan::writeStepRecord(stepArea, record);
}

namespace {

// Waits, with every signal blocked, until the lifeline has no reader, then
// kills the whole process: the census is gone, and no one reads the result.
void* watchLifeline(void* descriptor) {
  pollfd lifeline = {static_cast<int>(reinterpret_cast<std::intptr_t>(descriptor)), 0, 0};
  while (poll(&lifeline, 1, -1) < 0 && errno == EINTR) {
  }
  if (lifeline.revents & (POLLERR | POLLHUP)) kill(getpid(), SIGKILL);
  return nullptr;
}

}  // namespace

void watchCensus() {
  const int fd = parseChannel(std::getenv(scan::kLifelineVariable));
  unsetenv(scan::kLifelineVariable);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t watcher;
  pthread_create(&watcher, &attributes, watchLifeline,
                 reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));  // best effort
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool takeEnvironmentFlag(const char* name) { return takeEnvironmentValue(name) == "1"; }

std::string takeEnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  std::string taken = value ? value : "";
  unsetenv(name);
  return taken;
}

// A document of many megabytes is written once, front to back, into fresh
// memory, and faulting it in a page at a time made up most of its cost:
// huge pages, where the system offers them on request, take one fault per
// 2 MiB instead of per 4 KiB. Only whole pages inside the buffer are advised.
// A huge page is taken whole, and the reservation is sized for full fields,
// so small buffers are left alone: a document filling a quarter of 16 MiB
// still outweighs the one partly used huge page at its end.
void adviseDocumentBuffer(void* data, std::size_t size) {
  constexpr std::size_t kWorthAdvising = std::size_t{16} << 20;
  if (size < kWorthAdvising) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (first + page - 1) / page * page;
  const std::uintptr_t end = (first + size) / page * page;
  // A hint: where it fails, or huge pages are off, nothing else changes.
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

const report::IdLayout kIdLayout = report::IdLayout::nonCom;
const scan::BundleLayout<char> kBundleLayout = {"/", kProcessor.bundleFolder, ".vst3", ".so"};
const char* const kInitEntryName = "ModuleEntry";
const char* const kExitEntryName = "ModuleExit";

scan::PathKind pathKind(const NativeString& path) {
  struct stat status;
  const PathFrom from = reachablePath(path);
  const bool examined =
      from.folder != -1 && fstatat(from.folder, from.rest.c_str(), &status, 0) == 0;
  release(from);
  if (!examined) return scan::PathKind::unknown;
  return S_ISDIR(status.st_mode) ? scan::PathKind::directory : scan::PathKind::file;
}

namespace {

pthread_t mainThread;

// A fault on a thread other than the main one is a thread the module
// started: the step record says so before the fault ends the process as it
// would have (the handler is undone first and the signal raised again).
void noteFaultThread(int signal, siginfo_t*, void*) {
  if (stepArea && !pthread_equal(pthread_self(), mainThread)) {
    scan::markStepOnModuleThread(stepArea);
  }
  raise(signal);
}

}  // namespace

// The loader shows no dialogs here. The faults that end a process are
// watched for the thread they happen on; a module may put its own handlers
// in their place, as a host lets it.
void prepareForModule() {
  mainThread = pthread_self();
  struct sigaction action {};
  action.sa_sigaction = noteFaultThread;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    sigaction(signal, &action, nullptr);
  }
}

// A module's own signal handlers are its business: a fault still ends the
// process by a signal or an exit status, never by waiting for a person.
void restoreFaultHandling() {}

void* loadModule(const NativeString& path, LoadError& error) {
  // An empty path names no file (and dlopen would give the probe itself).
  if (path.empty()) {
    error.code = ENOENT;
    error.hasMessage = true;
    error.message = std::strerror(ENOENT);
    return nullptr;
  }
  const std::string openable = openablePath(path);
  void* module = dlopen(openable.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* message = dlerror();
    error.code = fileErrorCode(openable);
    error.hasMessage = true;
    error.message = message ? message : "";
  }
  return module;
}

void* findEntry(void* module, const char* name) { return dlsym(module, name); }

bool callInitEntry(void* module, void* entry) {
  using ModuleEntryProc = bool (*)(void*);
  return reinterpret_cast<ModuleEntryProc>(entry)(module);
}

void callExitEntry(void* entry) {
  using ModuleExitProc = bool (*)();
  reinterpret_cast<ModuleExitProc>(entry)();
}

std::FILE* reserveStdoutForDocuments() {
  std::fflush(stdout);
  const int documents = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (documents < 0) return stdout;  // no standard output to protect
  std::FILE* stream = fdopen(documents, "w");
  if (!stream) {
    close(documents);
    return stdout;
  }
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, STDOUT_FILENO);
  }
  return stream;
}

[[noreturn]] void endProcess(int status) {
  std::fflush(stdout);  // the module's buffered chatter, bound for stderr
  _exit(status);
}

}  // namespace platform

int main(int argc, char* argv[]) {
  std::vector<platform::NativeString> args(argv, argv + argc);
  return programMain(args);
}
