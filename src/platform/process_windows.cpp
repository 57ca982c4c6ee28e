// Windows: file handles for identity, children in a Job Object of their own
// that dies with it and on a desktop of the census's own, one reader thread
// per pipe, Ctrl-C and the end of the session through the console control
// handler.
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/desktop_windows.h"
#include "platform/process.h"
#include "platform/windows_files.h"
#include "platform/windows_path.h"
#include "scan/step_area.h"
#include "scan/steps.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> interruptFlag{false};
HANDLE interruptEvent = nullptr;  // set, and left set, once an interruption came

std::mutex forcedEndMutex;  // guards forcedEndHandler
std::function<void()> forcedEndHandler;

void runForcedEndHandler() {
  std::lock_guard<std::mutex> lock(forcedEndMutex);
  if (forcedEndHandler) forcedEndHandler();
}

void interrupt() {
  interruptFlag = true;
  if (interruptEvent) SetEvent(interruptEvent);
}

BOOL WINAPI onControl(DWORD event) {
  interrupt();
  // After these three the process ends as soon as this returns.
  const bool ending =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (ending) runForcedEndHandler();
  return TRUE;
}

// A console program with the window library loaded (the census has it, for
// the probes' desktop) hears of the session's end by window messages rather
// than by the console handler, and ends once it has answered them.
LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    if (wParam) {
      interrupt();
      runForcedEndHandler();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A hidden window of the census's own, on a thread of its own, to hear them.
void listenForSessionEnd() {
  std::thread([] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = onSessionMessage;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"vstcensus session";
    RegisterClassW(&windowClass);
    // Top-level, so the session's end reaches it; never shown.
    if (!CreateWindowExW(0, windowClass.lpszClassName, L"vstcensus", 0, 0, 0, 0, 0, nullptr,
                         nullptr, windowClass.hInstance, nullptr)) {
      return;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }).detach();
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
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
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

// One pipe read to its end on a thread of its own. The thread shares this
// state, so a reader still stuck past every bound can be left behind.
struct PipeReading {
  Handle pipe;
  std::size_t cap = SIZE_MAX;
  std::mutex mutex;  // guards what follows
  std::string data;
  bool cut = false;
  bool lost = false;  // memory ran out holding `data`: it was dropped, and so is the rest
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
  for (DWORD i = 0; i < count; ++i) CancelSynchronousIo(threads[i]);
  WaitForMultipleObjects(count, threads, TRUE, 1000);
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

std::int64_t fileTimeNanoseconds(const FILETIME& time) {
  return fileTimeToUnixNanoseconds((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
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
  std::string lastRecord() const { return view_ ? scan::readStepRecord(view_) : std::string(); }

 private:
  Handle mapping_;
  unsigned char* view_ = nullptr;
};

// This process's environment block with `name`=`value` in its place among
// the names, which a block keeps in order, compared without case.
std::vector<wchar_t> environmentWith(const std::wstring& name, const std::wstring& value) {
  std::vector<wchar_t> block;
  const std::wstring added = name + L"=" + value;
  bool placed = false;
  const auto place = [&] {
    block.insert(block.end(), added.begin(), added.end());
    block.push_back(L'\0');
    placed = true;
  };
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring text = entry;
      // "=C:=C:\folder" and the like: names that start with '=' come first.
      const std::size_t equals = text.find(L'=', 1);
      const std::wstring entryName = text.substr(0, equals);
      const int order = CompareStringOrdinal(entryName.c_str(), -1, name.c_str(), -1, TRUE);
      if (order == CSTR_EQUAL) continue;  // ours replaces it
      if (order == CSTR_GREATER_THAN && !placed) place();
      block.insert(block.end(), text.begin(), text.end());
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
  }
  if (!placed) place();
  block.push_back(L'\0');
  return block;
}

// Starts the child suspended, so it is in its job before it runs any code.
// It inherits exactly its three standard handles and its step channel, whose
// value its environment names, whatever else of the census's can be
// inherited, so children may start side by side.
bool startSuspended(const NativeString& program, const NativeString& argument, HANDLE input,
                    HANDLE out, HANDLE err, HANDLE steps, PROCESS_INFORMATION& process,
                    std::string& error) {
  std::wstring commandLine = quoteArgument(program) + L" " + quoteArgument(argument);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  HANDLE inherited[] = {input, out, err, steps};
  const std::string variable = scan::kStepChannelVariable;
  std::vector<wchar_t> environment =
      environmentWith(std::wstring(variable.begin(), variable.end()),
                      std::to_wstring(reinterpret_cast<std::uintptr_t>(steps)));
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    error = systemMessage("InitializeProcThreadAttributeList", GetLastError());
    return false;
  }
  const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited, sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  std::wstring desktop = probeDesktopName();
  if (!desktop.empty()) startup.StartupInfo.lpDesktop = desktop.data();
  startup.lpAttributeList = attributes;
  // No console of its own, so a Ctrl-C meant for the census never reaches it.
  const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP |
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

bool fileStatus(const NativeString& path, FileStatus& status) {
  // Backup semantics open folders too; links are followed.
  Handle file(CreateFileW(literalPath(path).c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file.get(), &information)) return false;
  status.directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The 64-bit index is not unique on ReFS, so the 128-bit ID comes first.
  IdentityAnswers answers;
  FILE_ID_INFO longId;
  if (GetFileInformationByHandleEx(file.get(), FileIdInfo, &longId, sizeof longId)) {
    answers.hasLongId = true;
    answers.longVolume = longId.VolumeSerialNumber;
    std::memcpy(answers.longId, longId.FileId.Identifier, sizeof answers.longId);
  }
  answers.hasShortId = true;
  answers.shortVolume = information.dwVolumeSerialNumber;
  answers.shortIndex =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  status.identity = identityFrom(answers);
  status.size =
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  status.modified = fileTimeNanoseconds(information.ftLastWriteTime);
  return true;
}

FileProblem fileProblem(const NativeString& path) {
  Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.valid()) return {};  // examinable again by now
  const DWORD code = GetLastError();
  FileProblem problem;
  problem.missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  problem.message = "Windows error " + std::to_string(code);
  return problem;
}

bool isLink(const NativeString& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

const bool kWindowsPaths = true;

bool absolutePath(const NativeString& path, NativeString& absolute, std::string& error) {
  // Already absolute, and to be taken as written.
  if (path.rfind(L"\\\\?\\", 0) == 0) {
    absolute = path;
    return true;
  }
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(needed, L'\0');
  const DWORD written = needed ? GetFullPathNameW(path.c_str(), needed, full.data(), nullptr) : 0;
  if (written == 0 || written >= needed) {
    error = systemMessage(toUtf8(path), GetLastError());
    return false;
  }
  full.resize(written);
  absolute = full;
  return true;
}

std::string pathKey(const NativeString& normalized) {
  std::wstring folded = normalized;
  if (!folded.empty()) {
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, normalized.data(),
                  static_cast<int>(normalized.size()), folded.data(),
                  static_cast<int>(folded.size()), nullptr, nullptr, 0);
  }
  return std::string(reinterpret_cast<const char*>(folded.data()), folded.size() * sizeof(wchar_t));
}

bool listFolder(const NativeString& folder, std::vector<NativeString>& names) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(joinPath(literalPath(folder), L"*").c_str(), FindExInfoBasic,
                                   &entry, FindExSearchNameMatch, nullptr, 0);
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

namespace {

// Empty when the system knows no such folder for this user.
std::wstring knownFolder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::wstring folder;
  if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) folder = path;
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

// From the system, not from environment variables, which a script or a
// service may have left unset.
std::vector<NativeString> standardModuleFolders() {
  std::vector<NativeString> folders;
  const std::wstring common = knownFolder(FOLDERID_ProgramFilesCommon);
  if (!common.empty()) folders.push_back(joinPath(common, L"VST3"));
  // The user's own common files; where the system has no name for them
  // (Wine), they are where Windows puts them by default.
  std::wstring userCommon = knownFolder(FOLDERID_UserProgramFilesCommon);
  if (userCommon.empty()) {
    const std::wstring local = knownFolder(FOLDERID_LocalAppData);
    if (!local.empty()) userCommon = joinPath(local, L"Programs\\Common");
  }
  if (!userCommon.empty()) folders.push_back(joinPath(userCommon, L"VST3"));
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

namespace {

// Antivirus scanners, the search indexer and OneDrive open files for a moment
// without sharing them; a call that meets one of them is tried again for a
// couple of seconds before its failure counts.
bool isTransientFileError(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED;
}

template <class Call>
bool retryWhileBusy(Call call) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  for (DWORD pause = 10;; pause = std::min<DWORD>(pause * 2, 200)) {
    if (call()) return true;
    const DWORD code = GetLastError();
    if (!isTransientFileError(code) || Clock::now() >= deadline) {
      SetLastError(code);
      return false;
    }
    Sleep(pause);
  }
}

}  // namespace

bool readFile(const NativeString& path, std::string& content, std::string& error,
              std::uint64_t limit) {
  const std::wstring literal = literalPath(path);
  const DWORD attributes = GetFileAttributesW(literal.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = toUtf8(path) + ": a folder, not a file";
    return false;
  }
  // Shared for writing and deleting too, so this census never stands in the
  // way of another that is saving the same file.
  Handle file;
  retryWhileBusy([&] {
    file.reset(CreateFileW(literal.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid();
  });
  if (!file.valid()) {
    error = systemMessage(toUtf8(path), GetLastError());
    return false;
  }
  // A device or a pipe could be read forever.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    error = toUtf8(path) + ": not a file on a disk";
    return false;
  }
  LARGE_INTEGER size;
  if (GetFileSizeEx(file.get(), &size) && static_cast<std::uint64_t>(size.QuadPart) > limit) {
    error = toUtf8(path) + ": too large: " + std::to_string(size.QuadPart) + " bytes, more than " +
            std::to_string(limit);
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
    // It grew while being read.
    if (content.size() + got > limit) {
      error = toUtf8(path) + ": too large: more than " + std::to_string(limit) + " bytes";
      return false;
    }
    content.append(buffer, got);
  }
}

bool isMissing(const NativeString& path) {
  if (GetFileAttributesW(literalPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool replaceFile(const NativeString& path, const std::string& content, std::string& error) {
  const std::wstring target = literalPath(path);
  const std::wstring temporary = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
  Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    error = systemMessage(toUtf8(path) + ".tmp", GetLastError());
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
  if (!complete) error = systemMessage(toUtf8(path) + ".tmp", GetLastError());
  file.reset();
  if (complete && retryWhileBusy([&] {
        return MoveFileExW(temporary.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      })) {
    return true;
  }
  if (complete) error = systemMessage(toUtf8(path), GetLastError());
  DeleteFileW(temporary.c_str());
  return false;
}

bool removeFile(const NativeString& path, std::string& error) {
  if (DeleteFileW(path.c_str())) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
  error = systemMessage(toUtf8(path), code);
  return false;
}

AppendFile::~AppendFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool AppendFile::open(const NativeString& path, std::string& error) {
  // Others may read it meanwhile, or delete it once merged.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = systemMessage(toUtf8(path), GetLastError());
    return false;
  }
  // A named pipe or a device could block the writes or swallow them.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    error = toUtf8(path) + ": not a file on a disk";
    return false;
  }
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool AppendFile::append(const std::string& text, std::string& error) {
  std::size_t written = 0;
  while (written < text.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1 << 30));
    DWORD put = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), text.data() + written, chunk, &put,
                   nullptr)) {
      error = systemMessage("append", GetLastError());
      return false;
    }
    written += put;
  }
  return true;
}

bool AppendFile::flushToDisk(std::string& error) {
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) return true;
  error = systemMessage("flush to disk", GetLastError());
  return false;
}

bool stderrIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool writeText(std::FILE* stream, std::string_view text) {
  const HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  std::fflush(stream);
  if ((stream != stdout && stream != stderr) || !GetConsoleMode(console, &mode)) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written;
  }
  // In pieces, as older consoles take no more than about 64 KiB at once.
  const std::wstring wide = fromUtf8(std::string(text));
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
    if (!WriteConsoleW(console, wide.data() + done, piece, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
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

void interruptNow() { interrupt(); }

void setForcedEndHandler(std::function<void()> last) {
  static std::once_flag listening;
  if (last) std::call_once(listening, listenForSessionEnd);
  std::lock_guard<std::mutex> lock(forcedEndMutex);
  forcedEndHandler = std::move(last);
}

ChildRun runChild(const NativeString& program, const NativeString& argument,
                  const ChildLimits& limits) {
  ChildRun run;
  const auto start = Clock::now();
  Pipe out, err;
  if (!createPipe(out, run.startError) || !createPipe(err, run.startError)) return run;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  StepArea steps;
  if (!steps.open(inheritable, run.startError)) return run;
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr));
  Handle port(limits.memory ? CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)
                            : nullptr);
  Handle job(createKillingJob(limits.memory, port.get()));

  PROCESS_INFORMATION started{};
  if (!startSuspended(program, argument, input.get(), out.write.get(), err.write.get(),
                      steps.handle(), started, run.startError)) {
    return run;
  }
  Handle process(started.hProcess), thread(started.hThread);
  const bool inJob = job.valid() && AssignProcessToJobObject(job.get(), process.get());
  // Inside some outer jobs a process cannot be put in a job of its own; it
  // still runs, but what it starts may outlive it, and the result says so.
  std::string jobNote;
  if (!inJob) {
    jobNote = "vstcensus: the probe could not be put in a job of its own (Windows error " +
              std::to_string(GetLastError()) + "): what it started may outlive it\n";
  }
  ResumeThread(thread.get());
  out.write.reset();
  err.write.reset();
  steps.close();
  input.reset();

  PipeReader outReader, errReader;
  outReader.reading->pipe.reset(out.read.release());
  errReader.reading->pipe.reset(err.read.release());
  errReader.reading->cap = limits.errCap;
  PipeReader* readers[] = {&outReader, &errReader};
  constexpr DWORD kReaders = 2;
  DWORD readerCount = 0;
  while (readerCount < kReaders && startReader(*readers[readerCount], run.startError)) {
    ++readerCount;
  }

  const double limitMs = limits.seconds * 1000.0;
  const DWORD waitMs = limitMs >= 4e9 ? INFINITE - 1 : static_cast<DWORD>(limitMs + 0.5);
  const HANDLE events[] = {process.get(), interruptEvent};
  const DWORD woken = readerCount < kReaders
                          ? WAIT_FAILED
                          : WaitForMultipleObjects(interruptEvent ? 2 : 1, events, FALSE, waitMs);
  if (woken == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    run.end = ChildRun::End::exited;
    run.code = code;
  } else {
    run.end = woken == WAIT_OBJECT_0 + 1 ? ChildRun::End::interrupted : ChildRun::End::timedOut;
    // A probe waiting at its limit with a window open waits for a person.
    if (run.end == ChildRun::End::timedOut && inJob) run.windows = openWindows(job.get());
  }
  // Everything in the job goes, whether the child ended by itself or not;
  // then no process holds the pipes open and the readers see their end.
  // Every wait is bounded: a process stuck in the kernel, or one outside the
  // job holding a pipe, cannot hold the census.
  if (inJob) TerminateJobObject(job.get(), 1);
  TerminateProcess(process.get(), 1);
  WaitForSingleObject(process.get(), 5000);
  finishReaders(readers, readerCount, 2000);
  if (port.valid()) run.outOfMemory = memoryLimitWasMet(port.get());
  {
    std::lock_guard<std::mutex> lock(outReader.reading->mutex);
    run.out = std::move(outReader.reading->data);
    run.outLost = outReader.reading->lost;
  }
  {
    std::lock_guard<std::mutex> lock(errReader.reading->mutex);
    run.err = jobNote + asUtf8(errReader.reading->data, errReader.reading->cut);
    run.errCut = errReader.reading->cut;
  }
  run.step = steps.lastRecord();
  if (readerCount < kReaders) run.end = ChildRun::End::notStarted;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

// Nothing: each child's Job Object took its processes with it.
void endLeftovers() {}

}  // namespace platform
