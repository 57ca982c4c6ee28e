// Windows: wide command line, LoadLibraryExW, the CRT's text-mode stdout.
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "platform/platform.h"
#include "platform/windows_path.h"
#include "scan/probe.h"
#include "scan/step_area.h"
#include "scan/steps.h"

// Windows Error Reporting's switch, in kernel32; mingw-w64's werapi.h does
// not compile on its own.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);
constexpr DWORD kWerFaultReportingNoUi = 0x20;  // WER_FAULT_REPORTING_NO_UI

namespace platform {

const report::IdLayout kIdLayout = report::IdLayout::com;
const scan::BundleLayout<wchar_t> kBundleLayout = {L"\\/", L"\\Contents\\x86_64-win\\", L"", L""};
const char* const kInitEntryName = "InitDll";
const char* const kExitEntryName = "ExitDll";

namespace {

std::wstring fullPathName(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return path;
  full.resize(written);
  return full;
}

// A relative path is made full against the working folder; a path that is
// full already is kept as written, its last name's dots and spaces too.
std::wstring fullPath(const std::wstring& path) {
  if (hasLiteralPrefix(path)) return path;
  if (isPlainFullPath(path)) return withBackslashes(path);
  return fullPathName(path);
}

}  // namespace

std::wstring literalPath(const std::wstring& path) { return extendedLengthForm(fullPath(path)); }

scan::PathKind pathKind(const NativeString& path) {
  const DWORD attributes = GetFileAttributesW(literalPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return scan::PathKind::unknown;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? scan::PathKind::directory : scan::PathKind::file;
}

namespace {

// The step area (scan/step_area.h), mapped; null when the census gave none.
unsigned char* stepArea = nullptr;

// The thread the probe calls the module on, set as the module is prepared for.
DWORD mainThreadId = 0;

// A fault on another thread is on one the module started: the step record
// says so before the process ends.
void noteFaultThread() {
  if (stepArea && mainThreadId != 0 && GetCurrentThreadId() != mainThreadId) {
    scan::markStepOnModuleThread(stepArea);
  }
}

// A fault that the module leaves unhandled ends the process at once with the
// fault's code: no error-reporting dialog or debugger holds up an unattended
// scan, and the exit status always tells the crash (Wine's debugger, left to
// itself, sometimes ends a crashed process with status 0).
LONG WINAPI endOnUnhandledFault(EXCEPTION_POINTERS* fault) {
  noteFaultThread();
  TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// What the delay-load helper gives with its exception: the layout of its
// record on 64-bit Windows (the descriptor, the slot, the library's name,
// whether the function is named, its name or ordinal, ...).
struct DelayLoadRecord {
  DWORD size;
  const void* descriptor;
  void** slot;
  const char* library;
  BOOL byName;
  const char* function;
};
constexpr DWORD kDelayLoadLibraryMissing = 0xC06D007E;
constexpr DWORD kDelayLoadFunctionMissing = 0xC06D007F;

// Whether `size` bytes at `at` can be read without a fault.
bool readable(const void* at, std::size_t size) {
  const auto* byte = static_cast<const unsigned char*>(at);
  while (size > 0) {
    MEMORY_BASIC_INFORMATION region{};
    if (!at || VirtualQuery(byte, &region, sizeof region) != sizeof region ||
        region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) ||
        !(region.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY))) {
      return false;
    }
    const std::size_t left =
        static_cast<const unsigned char*>(region.BaseAddress) + region.RegionSize - byte;
    const std::size_t step = left < size ? left : size;
    byte += step;
    size -= step;
  }
  return true;
}

// Appends a name of at most 255 printable characters; false for anything else.
bool appendName(const char* name, char* line, std::size_t& used, std::size_t room) {
  for (std::size_t i = 0; i < 256; ++i) {
    if (!readable(name + i, 1)) return false;
    const char c = name[i];
    if (c == 0) return i > 0;
    if (c < 0x20 || c > 0x7E || used + 1 >= room) return false;
    line[used++] = c;
  }
  return false;
}

// Says which library (or function) the delay-load helper could not find, as
// it raises its exception: whether the module handles it or the process ends
// with it, nothing is changed. The record is the module's, read with care.
LONG WINAPI sayMissingDelayLoad(EXCEPTION_POINTERS* fault) {
  const EXCEPTION_RECORD& exception = *fault->ExceptionRecord;
  const DWORD code = exception.ExceptionCode;
  if ((code != kDelayLoadLibraryMissing && code != kDelayLoadFunctionMissing) ||
      exception.NumberParameters < 1) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const auto* record = reinterpret_cast<const DelayLoadRecord*>(exception.ExceptionInformation[0]);
  if (!readable(record, sizeof *record) || record->size < sizeof *record) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  char line[640];
  std::size_t used = 0;
  for (const char* c = scan::kDelayLoadMissingLine; *c; ++c) line[used++] = *c;
  if (!appendName(record->library, line, used, sizeof line - 2)) return EXCEPTION_CONTINUE_SEARCH;
  if (code == kDelayLoadFunctionMissing && record->byName) {
    line[used++] = '!';
    if (!appendName(record->function, line, used, sizeof line - 2)) {
      return EXCEPTION_CONTINUE_SEARCH;
    }
  }
  line[used++] = '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(used), &written, nullptr);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Adds to the mode the census passed down instead of replacing it, so the
// crash dialog stays off too, and keeps Windows Error Reporting from showing
// anything or waiting for a person.
void keepDialogsAway() {
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
               SEM_NOOPENFILEERRORBOX);
  WerSetFlags(kWerFaultReportingNoUi);
}

}  // namespace

void prepareForModule() {
  mainThreadId = GetCurrentThreadId();
  keepDialogsAway();
  SetUnhandledExceptionFilter(endOnUnhandledFault);
  // First in line, so no handler of the module's comes before it.
  AddVectoredExceptionHandler(1, sayMissingDelayLoad);
  // Hosts call a module's entry points on a thread in a single-threaded COM
  // apartment; a module that uses COM as it starts (licence checks, WMI, the
  // shell) fails without one. Never undone: the process ends abruptly.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void restoreFaultHandling() {
  keepDialogsAway();
  SetUnhandledExceptionFilter(endOnUnhandledFault);
}

void* loadModule(const NativeString& path, LoadError& error) {
  // LOAD_WITH_ALTERED_SEARCH_PATH finds the module's static imports in its
  // own folder; libraries it loads later itself (from its init entry, its
  // factory, or delay-loaded) are searched along the DLL search path, which
  // gains the module's folder here.
  // An empty path names no file; made full, it would name the current folder.
  if (path.empty()) {
    error.code = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  const std::wstring full = fullPath(path);
  const std::size_t folderEnd = full.find_last_of(L'\\');
  if (folderEnd != std::wstring::npos)
    SetDllDirectoryW(dllFolderName(full.substr(0, folderEnd + 1)).c_str());
  HMODULE module = LoadLibraryExW(loaderName(full).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) error.code = GetLastError();
  return reinterpret_cast<void*>(module);
}

void* findEntry(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool callInitEntry(void*, void* entry) {
  using InitDllProc = bool (*)();
  return reinterpret_cast<InitDllProc>(entry)();
}

void callExitEntry(void* entry) {
  using ExitDllProc = bool (*)();
  reinterpret_cast<ExitDllProc>(entry)();
}

namespace {

// Points a C run time's descriptor 1 at its descriptor 2, or at NUL when it
// has none. `dup2` and `open` are that run time's own.
template <typename Dup2, typename Open>
void pointDescriptor1AtStderr(Dup2 dup2, Open open) {
  if (dup2(2, 1) == 0) return;
  const int nul = open("NUL", _O_WRONLY);
  if (nul >= 0) dup2(nul, 1);
}

// The shared UCRT (what MSVC /MD builds use) took the process's standard
// output when it started, often before the probe ran, through a system
// library. Loaded here if it is not yet, so the outcome is the same
// whichever loaded it first; absent on an old system without it.
void pointUcrtAtStderr() {
  HMODULE ucrt = LoadLibraryExW(L"ucrtbase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!ucrt) ucrt = LoadLibraryW(L"ucrtbase.dll");  // a system without that flag
  if (!ucrt) return;
  using Dup2 = int (*)(int, int);
  using Open = int (*)(const char*, int, ...);
  const auto dup2 = reinterpret_cast<Dup2>(findEntry(ucrt, "_dup2"));
  const auto open = reinterpret_cast<Open>(findEntry(ucrt, "_open"));
  if (dup2 && open) pointDescriptor1AtStderr(dup2, open);
}

}  // namespace

std::FILE* reserveStdoutForDocuments() {
  std::fflush(stdout);
  // The documents keep the very handle the census gave, which every C run
  // time already in the process wraps as its descriptor 1: protected, so
  // pointing those descriptors elsewhere cannot close it under the others,
  // and not inherited, so no process the module starts can write to it.
  const HANDLE documentsHandle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (documentsHandle == nullptr || documentsHandle == INVALID_HANDLE_VALUE) return stdout;
  SetHandleInformation(documentsHandle, HANDLE_FLAG_PROTECT_FROM_CLOSE | HANDLE_FLAG_INHERIT,
                       HANDLE_FLAG_PROTECT_FROM_CLOSE);
  const int documents =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(documentsHandle), _O_TEXT | _O_WRONLY);
  if (documents < 0) return stdout;
  std::FILE* stream = _fdopen(documents, "w");
  if (!stream) return stdout;
  // Both run times' descriptor 1 and the process's handle, which a module
  // with its own run time or one calling WriteFile would use.
  pointDescriptor1AtStderr(_dup2, _open);
  pointUcrtAtStderr();
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  return stream;
}

namespace {

// A handle value, all digits, that is no standard handle.
HANDLE parseChannel(const wchar_t* text) {
  if (!text || !*text || std::wcslen(text) > 19) return nullptr;
  std::uint64_t value = 0;
  for (const wchar_t* c = text; *c; ++c) {
    if (*c < L'0' || *c > L'9') return nullptr;
    value = value * 10 + static_cast<std::uint64_t>(*c - L'0');
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  for (DWORD standard : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (handle == GetStdHandle(standard)) return nullptr;
  }
  return handle;
}

}  // namespace

// The handle is closed once mapped: the module, and what it starts, never
// hold it, and one the module opens under its value cannot receive our
// records. A handle that is no file mapping of at least the area's size
// cannot be mapped.
bool openStepChannel() {
  const std::string narrow = scan::kStepChannelVariable;
  const std::wstring name(narrow.begin(), narrow.end());
  const wchar_t* value = _wgetenv(name.c_str());
  const HANDLE handle = parseChannel(value);
  // Out of the run time's copy and the process's block alike: a module
  // reads either, and the processes it starts are given the latter.
  if (value) _wputenv((name + L"=").c_str());
  SetEnvironmentVariableW(name.c_str(), nullptr);
  if (!handle) return false;
  void* area = MapViewOfFile(handle, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, scan::kStepAreaSize);
  if (!area) return false;
  CloseHandle(handle);
  stepArea = static_cast<unsigned char*>(area);
  return true;
}

void tellStep(const std::string& record) {
  if (stepArea) scan::writeStepRecord(stepArea, record);
}

void watchCensus() {}

bool takeEnvironmentFlag(const char* name) { return takeEnvironmentValue(name) == "1"; }

// Out of the run time's copy and the process's block alike. Only ASCII is
// kept: the values the census sets are digits.
std::string takeEnvironmentValue(const char* name) {
  const std::string narrow = name;
  const std::wstring wide(narrow.begin(), narrow.end());
  const wchar_t* value = _wgetenv(wide.c_str());
  std::string taken;
  for (const wchar_t* c = value; c && *c; ++c) taken += *c < 0x80 ? static_cast<char>(*c) : '?';
  if (value) _wputenv((wide + L"=").c_str());
  SetEnvironmentVariableW(wide.c_str(), nullptr);
  return taken;
}

// Committed memory is taken as it is; nothing here gains from a hint.
void adviseDocumentBuffer(void*, std::size_t) {}

// TerminateProcess rather than ExitProcess: ExitProcess still sends every
// loaded DLL its DLL_PROCESS_DETACH, which runs the module's destructors.
[[noreturn]] void endProcess(int status) {
  std::fflush(stdout);  // the module's buffered chatter, bound for stderr
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));  // not reached
}

}  // namespace platform

int wmain(int argc, wchar_t* argv[]) {
  std::vector<platform::NativeString> args(argv, argv + argc);
  return programMain(args);
}
