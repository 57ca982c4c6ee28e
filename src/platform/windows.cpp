// Windows: wide command line, LoadLibraryExW, the CRT's text-mode stdout.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace platform {

const report::IdLayout kIdLayout = report::IdLayout::com;
const scan::BundleLayout<wchar_t> kBundleLayout = {L"\\/", L"\\Contents\\x86_64-win\\", L"", L""};
const char* const kInitEntryName = "InitDll";

scan::PathKind pathKind(const NativeString& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return scan::PathKind::unknown;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? scan::PathKind::directory : scan::PathKind::file;
}

namespace {

// A fault that the module leaves unhandled ends the process at once with the
// fault's code: no error-reporting dialog or debugger holds up an unattended
// scan, and the exit status always tells the crash (Wine's debugger, left to
// itself, sometimes ends a crashed process with status 0).
LONG WINAPI endOnUnhandledFault(EXCEPTION_POINTERS* fault) {
  TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void suppressErrorDialogs() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(endOnUnhandledFault);
}

namespace {

// LOAD_WITH_ALTERED_SEARCH_PATH is undefined for relative paths, and a bare
// name would be searched along the DLL path; a full path loads what was named.
std::wstring fullPath(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return path;
  full.resize(written);
  return full;
}

}  // namespace

void* loadModule(const NativeString& path, LoadError& error) {
  HMODULE module = LoadLibraryExW(fullPath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) error.code = GetLastError();
  return reinterpret_cast<void*>(module);
}

void* findEntry(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void callInitEntry(void*, void* entry) {
  using InitDllProc = bool (*)();
  reinterpret_cast<InitDllProc>(entry)();
}

std::FILE* reserveStdoutForDocuments() {
  std::fflush(stdout);
  const int documents = _dup(_fileno(stdout));
  if (documents < 0) return stdout;  // no standard output to protect
  _setmode(documents, _O_TEXT);
  std::FILE* stream = _fdopen(documents, "w");
  if (!stream) {
    _close(documents);
    return stdout;
  }
  // Both the CRT's descriptor 1 and the process's handle, which a module with
  // its own CRT or one calling WriteFile would use.
  if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    const int nul = _open("NUL", _O_WRONLY);
    if (nul >= 0) _dup2(nul, _fileno(stdout));
  }
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  return stream;
}

// Committed memory is taken as it is; nothing here gains from a hint.
void adviseDocumentBuffer(void*, std::size_t) {}

// TerminateProcess rather than ExitProcess: ExitProcess still sends every
// loaded DLL its DLL_PROCESS_DETACH, which runs the module's destructors.
[[noreturn]] void endProcessAfterReport() {
  std::fflush(stdout);  // the module's buffered chatter, bound for stderr
  TerminateProcess(GetCurrentProcess(), 0);
  ExitProcess(0);  // not reached
}

}  // namespace platform

int wmain(int argc, wchar_t* argv[]) {
  std::vector<platform::NativeString> args(argv, argv + argc);
  return programMain(args);
}
