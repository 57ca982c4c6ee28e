// Windows: children in a Job Object of their own that dies with the census
// and on a desktop of the census's own, one reader thread per pipe, Ctrl-C
// and the end of the session through the console control handler.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/children.h"
#include "platform/desktop_windows.h"
#include "platform/files.h"
#include "platform/handle_windows.h"
#include "platform/job_start_windows.h"
#include "scan/step_area.h"
#include "scan/steps.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> interruptFlag{false};
HANDLE interruptEvent = nullptr;  // set, and left set, once an interruption came

void interrupt() {
  interruptFlag = true;
  if (interruptEvent) SetEvent(interruptEvent);
}

// Every result is committed as it comes, so a close, logoff or shutdown,
// after which the process ends as soon as this returns, loses none.
BOOL WINAPI onControl(DWORD) {
  interrupt();
  return TRUE;
}

// One argument as the run-time library's command-line parser reads it back:
// backslashes are literal except before a quote, and a quote is escaped.
std::wstring quoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// One pipe read to its end on a thread of its own. The thread shares this
// state, so a reader still stuck past every bound can be left behind.
struct PipeReading {
  Handle pipe;
  std::size_t cap = SIZE_MAX;
  std::mutex mutex;  // guards what follows
  std::string data;
  bool cut = false;
  bool lost = false;     // memory ran out holding `data`: it was dropped, and so is the rest
  bool refused = false;  // `piece` refused it: dropped, and so is the rest
  // Set once `piece` refuses, so that the wait for the child ends at once.
  Handle refusedEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  // Given each piece kept, until the run is harvested: a reader left behind
  // must not call what may be gone.
  const OutputPiece* piece = nullptr;
};

// To the end of the pipe, which is ERROR_BROKEN_PIPE once every writer is
// gone (or an error, or a cancelled read): a read of zero bytes is only a
// write of zero bytes.
DWORD WINAPI readPipe(void* parameter) {
  const std::unique_ptr<std::shared_ptr<PipeReading>> owner(
      static_cast<std::shared_ptr<PipeReading>*>(parameter));
  PipeReading& reading = **owner;
  char fallback[4096];  // when not even the buffer can be had; only ever dropped into
  std::unique_ptr<char[]> owned(new (std::nothrow) char[1 << 20]);
  char* buffer = owned ? owned.get() : fallback;
  const DWORD size = owned ? 1 << 20 : sizeof fallback;
  DWORD got = 0;
  while (ReadFile(reading.pipe.get(), buffer, size, &got, nullptr)) {
    std::lock_guard<std::mutex> lock(reading.mutex);
    if (reading.refused) continue;
    if (reading.lost || !owned) {
      reading.lost = true;
      continue;
    }
    const std::size_t room =
        reading.cap > reading.data.size() ? reading.cap - reading.data.size() : 0;
    const std::size_t kept = std::min<std::size_t>(room, got);
    try {
      reading.data.append(buffer, kept);
    } catch (const std::bad_alloc&) {
      // The pipe is still read to its end, so the probe is not held up.
      std::string().swap(reading.data);
      reading.lost = true;
    }
    if (!reading.lost && kept > 0 && reading.piece &&
        !(*reading.piece)(std::string_view(buffer, kept))) {
      std::string().swap(reading.data);
      reading.refused = true;
      SetEvent(reading.refusedEvent.get());
    }
    if (kept < got) reading.cut = true;
  }
  return 0;
}

struct PipeReader {
  std::shared_ptr<PipeReading> reading = std::make_shared<PipeReading>();
  Handle thread;
};

bool startReader(PipeReader& reader, std::string& error) {
  auto* parameter = new std::shared_ptr<PipeReading>(reader.reading);
  reader.thread.reset(CreateThread(nullptr, 0, readPipe, parameter, 0, nullptr));
  if (reader.thread.valid()) return true;
  delete parameter;
  error = systemMessage("CreateThread", GetLastError());
  return false;
}

// Waits up to `bound` for the readers to reach the ends of their pipes, which
// some process outside the job, or one stuck in the kernel, may hold open;
// then cancels their reads, and leaves behind a reader that still goes on.
void finishReaders(PipeReader* readers[], DWORD count, DWORD bound) {
  if (count == 0) return;
  HANDLE threads[2];
  for (DWORD i = 0; i < count; ++i) threads[i] = readers[i]->thread.get();
  if (WaitForMultipleObjects(count, threads, TRUE, bound) == WAIT_OBJECT_0) return;
  // A cancel reaches only a read in progress: a reader between two reads
  // misses it and blocks in the next, so it is repeated until the bound.
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  do {
    for (DWORD i = 0; i < count; ++i) CancelSynchronousIo(threads[i]);
  } while (WaitForMultipleObjects(count, threads, TRUE, 20) != WAIT_OBJECT_0 &&
           Clock::now() < deadline);
}

// Standard error that is not UTF-8 is most likely in the ANSI code page, in
// which Windows programs write by default. A cut may have split the last
// character: then what comes before it decides.
std::string asUtf8(const std::string& text, bool cut) {
  std::size_t checked = text.size();
  for (std::size_t back = 1; cut && back <= 3 && back <= text.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) checked = text.size() - back;
    break;
  }
  const int size = static_cast<int>(std::min<std::size_t>(checked, INT_MAX));
  if (size == 0 ||
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0) > 0) {
    return text;
  }
  const int whole = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  const int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), whole, nullptr, 0);
  if (needed <= 0) return text;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), whole, wide.data(), needed);
  return toUtf8(wide);
}

// A Job Object whose closing kills every process in it, whose processes die
// at an unhandled exception instead of showing a dialog, and, given a limit,
// may not commit more memory than it each. Its messages come to `port`.
HANDLE createKillingJob(std::uint64_t memory, HANDLE port) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (memory) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(memory);
  }
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  if (port) {
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job, port};
    SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                            sizeof association);
  }
  return job;
}

// Whether a process of the job met its memory limit, by the job's messages
// so far (each is posted as it happens).
bool memoryLimitWasMet(HANDLE port) {
  DWORD message = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* detail = nullptr;
  bool met = false;
  while (GetQueuedCompletionStatus(port, &message, &key, &detail, 0)) {
    if (message == JOB_OBJECT_MSG_PROCESS_MEMORY_LIMIT) met = true;
  }
  return met;
}

struct Pipe {
  Handle read, write;
};

// Only the write end can be inherited, and only by the child that is given
// it by name (see startSuspended).
bool createPipe(Pipe& pipe, std::string& error) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  if (CreatePipe(pipe.read.out(), pipe.write.out(), &inheritable, 0) &&
      SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, 0)) {
    return true;
  }
  error = systemMessage("CreatePipe", GetLastError());
  return false;
}

// The probe's step area: zero-filled shared memory the census maps to read
// and hands the probe, by an inherited handle, to write (scan/step_area.h).
class StepArea {
 public:
  StepArea() = default;
  ~StepArea() {
    if (view_) UnmapViewOfFile(view_);
  }
  StepArea(const StepArea&) = delete;
  StepArea& operator=(const StepArea&) = delete;

  bool open(SECURITY_ATTRIBUTES& inheritable, std::string& error) {
    mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0,
                                      scan::kStepAreaSize, nullptr));
    if (mapping_.get()) {
      view_ = static_cast<unsigned char*>(
          MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, scan::kStepAreaSize));
    }
    if (!view_) error = systemMessage("step area", GetLastError());
    return view_ != nullptr;
  }
  HANDLE handle() const { return mapping_.get(); }
  // Once the child has its own: the view keeps the memory.
  void close() { mapping_.reset(); }
  // The last record and the format stamped with it, into `run`.
  void readLastStep(ChildRun& run) const {
    run.step = view_ ? scan::readStepRecord(view_) : std::string();
    run.stepFormat = view_ ? scan::readStepFormat(view_) : 0;
    run.stepUnreadable = view_ && run.step.empty() && !scan::stepAreaBlank(view_);
  }

 private:
  Handle mapping_;
  unsigned char* view_ = nullptr;
};

// This process's environment block with `added` in their places among the
// names, which a block keeps in order, compared without case.
std::vector<wchar_t> environmentWith(ChildEnvironment added) {
  const auto order = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE);
  };
  std::vector<std::pair<std::wstring, std::wstring>> ours;
  for (const auto& [name, value] : added) {
    ours.emplace_back(std::wstring(name.begin(), name.end()),
                      std::wstring(value.begin(), value.end()));
  }
  std::sort(ours.begin(), ours.end(), [&](const auto& a, const auto& b) {
    return order(a.first, b.first) == CSTR_LESS_THAN;
  });
  std::vector<wchar_t> block;
  std::size_t placed = 0;
  const auto append = [&block](const std::wstring& text) {
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(L'\0');
  };
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring text = entry;
      // "=C:=C:\folder" and the like: names that start with '=' come first.
      const std::wstring entryName = text.substr(0, text.find(L'=', 1));
      while (placed < ours.size() && order(entryName, ours[placed].first) == CSTR_GREATER_THAN) {
        append(ours[placed].first + L"=" + ours[placed].second);
        ++placed;
      }
      bool replaced = false;
      for (const auto& mine : ours)
        replaced = replaced || order(entryName, mine.first) == CSTR_EQUAL;
      if (!replaced) append(text);  // ours replaces it
    }
    FreeEnvironmentStringsW(strings);
  }
  for (; placed < ours.size(); ++placed) append(ours[placed].first + L"=" + ours[placed].second);
  block.push_back(L'\0');
  return block;
}

// Starts the child suspended, so it is in its job before it runs any code:
// created inside `job` where the system can (a null job: nowhere). It
// inherits exactly its three standard handles and its step channel, whose
// value its environment names, whatever else of the census's can be
// inherited, so children may start side by side.
bool startSuspended(const NativeString& program, const NativeString& argument,
                    ChildEnvironment added, HANDLE input, HANDLE out, HANDLE err, HANDLE steps,
                    HANDLE job, PROCESS_INFORMATION& process, std::string& error) {
  std::wstring commandLine = quoteArgument(program) + L" " + quoteArgument(argument);
  const DWORD count = job ? 2 : 1;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, count, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  HANDLE inherited[] = {input, out, err, steps};
  HANDLE jobs[] = {job};
  added.emplace_back(scan::kStepChannelVariable,
                     std::to_string(reinterpret_cast<std::uintptr_t>(steps)));
  std::vector<wchar_t> environment = environmentWith(std::move(added));
  if (!InitializeProcThreadAttributeList(attributes, count, 0, &size)) {
    error = systemMessage("InitializeProcThreadAttributeList", GetLastError());
    return false;
  }
  const bool listed =
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                sizeof inherited, nullptr, nullptr) &&
      (!job || UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs,
                                         sizeof jobs, nullptr, nullptr));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  std::wstring desktop = probeDesktopName();
  if (!desktop.empty()) startup.StartupInfo.lpDesktop = desktop.data();
  startup.lpAttributeList = attributes;
  // No console of the census's, so a Ctrl-C meant for it never reaches the
  // probe. CREATE_NO_WINDOW gives each probe a hidden console host process
  // of its own, costing desktop heap and a process per probe; with no
  // console at all (DETACHED_PROCESS) a console the module makes for itself
  // would show, which only the private desktop keeps out of sight.
  const DWORD console = desktop.empty() ? CREATE_NO_WINDOW : DETACHED_PROCESS;
  const DWORD flags = CREATE_SUSPENDED | console | CREATE_NEW_PROCESS_GROUP |
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  const BOOL started =
      listed && CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                               environment.data(), nullptr, &startup.StartupInfo, &process);
  const DWORD code = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!started) error = systemMessage(toUtf8(program), code);
  return started;
}

}  // namespace
unsigned processorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count ? count : 1;
}

void prepareForChildren() {
  // The census loads no library of its own: system libraries come from the
  // system folder alone, never from the working or program folder, where a
  // downloaded DLL could wait. Never in the probe, which keeps a host's
  // search order for the module's libraries.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Inherited by every child: a crash ends the probe instead of opening a
  // dialog or a debugger.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onControl, TRUE);
}

bool interrupted() { return interruptFlag; }

void interruptNow() { interrupt(); }

namespace {

// A started child, in its job, with the census's ends of its pipes and its
// step area.
struct StartedChild {
  Pipe out, err;
  StepArea steps;
  Handle port, job, process;
  bool inJob = false;
  std::string jobNote;  // said in its standard error when it has no job of its own

  // False, with the reason, when it could not be started.
  bool start(const NativeString& program, const NativeString& argument, const ChildLimits& limits,
             const ChildEnvironment& environment, std::string& error) {
    const std::uint64_t memory = limits.memory;
    if (!createPipe(out, error) || !createPipe(err, error)) return false;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    if (!steps.open(inheritable, error)) return false;
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr));
    port.reset(memory ? CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1) : nullptr);
    job.reset(createKillingJob(memory, port.get()));

    PROCESS_INFORMATION started{};
    // Inside an outer job that does not allow it, creating the process in a
    // job of its own fails: it is then started plainly and assigned.
    const bool createInJob = job.valid() && canCreateInJob();
    if (!(createInJob &&
          startSuspended(program, argument, environment, input.get(), out.write.get(),
                         err.write.get(), steps.handle(), job.get(), started, error)) &&
        !startSuspended(program, argument, environment, input.get(), out.write.get(),
                        err.write.get(), steps.handle(), nullptr, started, error)) {
      return false;
    }
    error.clear();
    process.reset(started.hProcess);
    Handle thread(started.hThread);
    // Set while it is suspended, before any of its code runs; what it starts
    // inherits the class.
    if (limits.belowNormal) SetPriorityClass(process.get(), BELOW_NORMAL_PRIORITY_CLASS);
    inJob = job.valid() && placeInJob(job.get(), process.get());
    // Inside some outer jobs a process cannot be put in a job of its own; it
    // still runs, but what it starts may outlive it, and the result says so.
    if (!inJob) {
      jobNote = "vstcensus: the probe could not be put in a job of its own (Windows error " +
                std::to_string(GetLastError()) + "): what it started may outlive it\n";
    }
    ResumeThread(thread.get());
    out.write.reset();
    err.write.reset();
    steps.close();
    return true;
  }
};

// Waits for the child's end, its time limit, an interruption or its output
// refused (then it is ended as it stands, and harvest says how).
void waitForChild(StartedChild& child, double seconds, HANDLE refused, ChildRun& run) {
  const double limitMs = seconds * 1000.0;
  const DWORD waitMs = limitMs >= 4e9 ? INFINITE - 1 : static_cast<DWORD>(limitMs + 0.5);
  // Only the events there are: a null handle would fail the whole wait.
  HANDLE events[3] = {child.process.get()};
  DWORD count = 1;
  const DWORD refusedAt = refused ? count++ : MAXDWORD;
  const DWORD interruptAt = interruptEvent ? count++ : MAXDWORD;
  if (refused) events[refusedAt] = refused;
  if (interruptEvent) events[interruptAt] = interruptEvent;
  const DWORD woken = WaitForMultipleObjects(count, events, FALSE, waitMs);
  if (woken == WAIT_OBJECT_0 + refusedAt) return;
  if (woken == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(child.process.get(), &code);
    run.end = ChildRun::End::exited;
    run.code = code;
    return;
  }
  run.end =
      woken == WAIT_OBJECT_0 + interruptAt ? ChildRun::End::interrupted : ChildRun::End::timedOut;
  // Where it was at the limit, before the kill: a probe still loading is
  // tried again, and one that moved on meanwhile must not seem so.
  child.steps.readLastStep(run);
  // A probe waiting at its limit with a window open waits for a person.
  if (run.end == ChildRun::End::timedOut && child.inJob) run.windows = openWindows(child.job.get());
}

// Ends everything in the job, whether the child ended by itself or not; then
// no process holds the pipes open and the readers see their end. Every wait
// is bounded: a process stuck in the kernel, or one outside the job holding a
// pipe, cannot hold the census.
void harvest(StartedChild& child, PipeReader* readers[], DWORD readerCount, ChildRun& run) {
  if (child.inJob) TerminateJobObject(child.job.get(), 1);
  TerminateProcess(child.process.get(), 1);
  WaitForSingleObject(child.process.get(), 5000);
  if (run.end == ChildRun::End::notStarted) {  // ended for its output
    DWORD code = 0;
    GetExitCodeProcess(child.process.get(), &code);
    run.end = ChildRun::End::exited;
    run.code = code;
  }
  finishReaders(readers, readerCount, 2000);
  if (child.port.valid()) run.outOfMemory = memoryLimitWasMet(child.port.get());
  PipeReading& out = *readers[0]->reading;
  PipeReading& err = *readers[1]->reading;
  {
    std::lock_guard<std::mutex> lock(out.mutex);
    run.out = std::move(out.data);
    run.outLost = out.lost;
    run.outRefused = out.refused;
    out.piece = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(err.mutex);
    run.err = child.jobNote + asUtf8(err.data, err.cut);
    run.errCut = err.cut;
  }
  if (run.end == ChildRun::End::exited) child.steps.readLastStep(run);
}

}  // namespace

ChildRun runChild(const NativeString& program, const NativeString& argument,
                  const ChildLimits& limits, const ChildEnvironment& environment,
                  const OutputPiece& piece) {
  ChildRun run;
  const auto start = Clock::now();
  StartedChild child;
  if (!child.start(program, argument, limits, environment, run.startError)) return run;

  PipeReader outReader, errReader;
  outReader.reading->pipe.reset(child.out.read.release());
  if (piece) outReader.reading->piece = &piece;
  errReader.reading->pipe.reset(child.err.read.release());
  errReader.reading->cap = limits.errCap;
  PipeReader* readers[] = {&outReader, &errReader};
  constexpr DWORD kReaders = 2;
  DWORD readerCount = 0;
  while (readerCount < kReaders && startReader(*readers[readerCount], run.startError)) {
    ++readerCount;
  }
  if (readerCount == kReaders) {
    waitForChild(child, limits.seconds, outReader.reading->refusedEvent.get(), run);
  }
  // The probe's own time: not the kill, nor the wait for pipes that what it
  // started may hold.
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  harvest(child, readers, readerCount, run);
  if (readerCount < kReaders) run.end = ChildRun::End::notStarted;
  return run;
}

// Nothing: each child's Job Object took its processes with it.
void endLeftovers() {}

}  // namespace platform
