// Windows: file handles for identity, children in a Job Object of their own
// that dies with it, one reader thread per pipe, Ctrl-C through the console
// control handler.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/process.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> interruptFlag{false};
HANDLE interruptEvent = nullptr;  // set, and left set, once an interruption came

// Children are started one at a time: the handles they are to inherit are
// inheritable only while CreateProcessW runs, so no child can inherit a pipe
// that belongs to another.
std::mutex spawnMutex;

BOOL WINAPI onControl(DWORD) {
  interruptFlag = true;
  if (interruptEvent) SetEvent(interruptEvent);
  return TRUE;
}

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() {
    reset();
    return &handle_;
  }
  bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE handle = nullptr) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

std::string systemMessage(const std::string& what, DWORD code) {
  return what + ": Windows error " + std::to_string(code);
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

void readAll(HANDLE pipe, std::string& into, std::size_t cap, bool& cut) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    const std::size_t room = cap > into.size() ? cap - into.size() : 0;
    const std::size_t kept = std::min<std::size_t>(room, got);
    into.append(buffer, kept);
    if (kept < got) cut = true;
  }
}

std::int64_t fileTimeNanoseconds(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<std::int64_t>(value.QuadPart) * 100;
}

std::wstring environmentVariable(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return L"";
  std::wstring value(needed, L'\0');
  const DWORD written = GetEnvironmentVariableW(name, value.data(), needed);
  value.resize(written < needed ? written : 0);
  return value;
}

// A Job Object whose closing kills every process in it, and whose processes
// die at an unhandled exception instead of showing a dialog.
HANDLE createKillingJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

struct Pipe {
  Handle read, write;
};

bool createPipe(Pipe& pipe, std::string& error) {
  if (CreatePipe(pipe.read.out(), pipe.write.out(), nullptr, 0)) return true;
  error = systemMessage("CreatePipe", GetLastError());
  return false;
}

// Starts the child suspended, so it is in its job before it runs any code.
bool startSuspended(const NativeString& program, const NativeString& argument, HANDLE input,
                    HANDLE out, HANDLE err, PROCESS_INFORMATION& process, std::string& error) {
  std::wstring commandLine = quoteArgument(program) + L" " + quoteArgument(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = out;
  startup.hStdError = err;
  // No console of its own, so a Ctrl-C meant for the census never reaches it.
  const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;

  std::lock_guard<std::mutex> lock(spawnMutex);
  const HANDLE inherited[] = {input, out, err};
  for (HANDLE handle : inherited) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 1);
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      flags, nullptr, nullptr, &startup, &process);
  const DWORD code = GetLastError();
  for (HANDLE handle : inherited) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  if (!started) error = systemMessage(toUtf8(program), code);
  return started;
}

}  // namespace

bool fileStatus(const NativeString& path, FileStatus& status) {
  // Backup semantics open folders too; links are followed.
  Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file.get(), &information)) return false;
  status.directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.identity = {
      information.dwVolumeSerialNumber, 0,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
  status.size =
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  status.modified = fileTimeNanoseconds(information.ftLastWriteTime);
  return true;
}

bool listFolder(const NativeString& folder, std::vector<NativeString>& names) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(joinPath(folder, L"*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return true;
}

NativeString joinPath(const NativeString& folder, const NativeString& name) {
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L"\\" + name;
}

std::vector<NativeString> standardModuleFolders() {
  std::vector<NativeString> folders;
  const std::wstring common = environmentVariable(L"CommonProgramFiles");
  if (!common.empty()) folders.push_back(joinPath(common, L"VST3"));
  const std::wstring local = environmentVariable(L"LOCALAPPDATA");
  if (!local.empty()) folders.push_back(joinPath(local, L"Programs\\Common\\VST3"));
  return folders;
}

NativeString siblingProgram(const std::string& name) {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) return fromUtf8(name + ".exe");
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  return self.substr(0, self.find_last_of(L"\\/") + 1) + fromUtf8(name + ".exe");
}

std::string toUtf8(const NativeString& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, converted.data(), needed, nullptr, nullptr);
  return converted;
}

NativeString fromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, converted.data(), needed);
  return converted;
}

bool readFile(const NativeString& path, std::string& content, std::string& error) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    error = systemMessage(toUtf8(path), GetLastError());
    return false;
  }
  content.clear();
  char buffer[65536];
  DWORD got = 0;
  for (;;) {
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      error = systemMessage(toUtf8(path), GetLastError());
      return false;
    }
    if (got == 0) return true;
    content.append(buffer, got);
  }
}

bool isMissing(const NativeString& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool replaceFile(const NativeString& path, const std::string& content, std::string& error) {
  const std::wstring temporary = path + L".tmp" + std::to_wstring(GetCurrentProcessId());
  Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    error = systemMessage(toUtf8(temporary), GetLastError());
    return false;
  }
  std::size_t written = 0;
  while (written < content.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1 << 30));
    DWORD put = 0;
    if (!WriteFile(file.get(), content.data() + written, chunk, &put, nullptr)) break;
    written += put;
  }
  // On disk before the rename, so a crash cannot leave an empty file behind.
  const bool complete = written == content.size() && FlushFileBuffers(file.get());
  if (!complete) error = systemMessage(toUtf8(temporary), GetLastError());
  file.reset();
  if (complete && MoveFileExW(temporary.c_str(), path.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  if (complete) error = systemMessage(toUtf8(path), GetLastError());
  DeleteFileW(temporary.c_str());
  return false;
}

bool stderrIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

unsigned processorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count ? count : 1;
}

void prepareForChildren() {
  // Inherited by every child: a crash ends the probe instead of opening a
  // dialog or a debugger.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onControl, TRUE);
}

bool interrupted() { return interruptFlag; }

ChildRun runChild(const NativeString& program, const NativeString& argument,
                  const ChildLimits& limits) {
  const double timeLimit = limits.seconds;
  const std::size_t errCap = limits.errCap;
  ChildRun run;
  const auto start = Clock::now();
  Pipe out, err;
  if (!createPipe(out, run.startError) || !createPipe(err, run.startError)) return run;
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
  Handle job(createKillingJob());

  PROCESS_INFORMATION started{};
  if (!startSuspended(program, argument, input.get(), out.write.get(), err.write.get(), started,
                      run.startError)) {
    return run;
  }
  Handle process(started.hProcess), thread(started.hThread);
  const bool inJob = job.valid() && AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());
  out.write.reset();
  err.write.reset();
  input.reset();

  bool outCut = false;
  std::thread outReader([&] { readAll(out.read.get(), run.out, SIZE_MAX, outCut); });
  std::thread errReader([&] { readAll(err.read.get(), run.err, errCap, run.errCut); });

  const double limitMs = timeLimit * 1000.0;
  const DWORD waitMs = limitMs >= 4e9 ? INFINITE - 1 : static_cast<DWORD>(limitMs + 0.5);
  const HANDLE events[] = {process.get(), interruptEvent};
  const DWORD woken = WaitForMultipleObjects(interruptEvent ? 2 : 1, events, FALSE, waitMs);
  if (woken == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    run.end = ChildRun::End::exited;
    run.code = code;
  } else {
    run.end = woken == WAIT_OBJECT_0 + 1 ? ChildRun::End::interrupted : ChildRun::End::timedOut;
  }
  // Everything in the job goes, whether the child ended by itself or not;
  // then no process holds the pipes open and the readers see their end.
  if (inJob) TerminateJobObject(job.get(), 1);
  TerminateProcess(process.get(), 1);
  WaitForSingleObject(process.get(), INFINITE);
  outReader.join();
  errReader.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

// Nothing: each child's Job Object took its processes with it.
void endLeftovers() {}

}  // namespace platform
