// Every operating-system call the probe makes, behind one narrow interface.
// The build links exactly one implementation: windows.cpp or posix.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "report/report.h"
#include "scan/module_path.h"

namespace platform {

#ifdef _WIN32
using NativeChar = wchar_t;  // paths come from the wide command line
#else
using NativeChar = char;
#endif
using NativeString = std::basic_string<NativeChar>;

// This platform's conventions.
extern const report::IdLayout kIdLayout;
extern const scan::BundleLayout<NativeChar> kBundleLayout;
extern const char* const kInitEntryName;  // "InitDll" or "ModuleEntry"
extern const char* const kExitEntryName;  // "ExitDll" or "ModuleExit"

scan::PathKind pathKind(const NativeString& path);

// Makes the process what a module expects of a host's, before it is loaded:
// no critical-error, missing-file or crash dialogs from here on, a fault the
// module leaves unhandled ends the process with an abnormal status, and (on
// Windows) the thread is in a single-threaded COM apartment.
void prepareForModule();

// Takes back the handling of faults after a call into the module, which may
// have installed its own and left a dialog or a debugger to a crash.
void restoreFaultHandling();

// What a failed load leaves to report. `message` is the loader's own words,
// where the platform's loader gives any.
struct LoadError {
  std::uint32_t code = 0;
  bool hasMessage = false;
  std::string message;
};

// Loads for good: the handle is never freed. Null on failure, with `error` set.
void* loadModule(const NativeString& path, LoadError& error);
void* findEntry(void* module, const char* name);
// Calls the module's init entry point as this platform's modules expect it,
// and gives what it returned.
bool callInitEntry(void* module, void* entry);
// Calls the module's exit point; what it returns is not examined.
void callExitEntry(void* entry);

// Keeps the real standard output for the documents and points the process's
// standard output (descriptor 1 and, on Windows, the standard handle) at
// standard error, so nothing the module prints can reach the documents.
// Gives the stream that the documents are written to, in text mode.
std::FILE* reserveStdoutForDocuments();

// Told of the report's buffer, sized for the whole document before it is
// written, so the platform can choose how to back that memory.
void adviseDocumentBuffer(void* data, std::size_t size);

// Takes the census's step channel (scan/steps.h) where the environment names
// a usable one: the variable leaves the environment and the descriptor or
// handle is kept from every process the module starts. False, with nothing
// changed, when there is none; a standard stream is never taken for one.
bool openStepChannel();
// Stores one whole record in the mapped step area with plain stores: no
// system call, nothing that can fail.
void tellStep(const std::string& record);

// Ends this process at once when the census that started it has gone,
// whatever the module does to the process's own settings: on POSIX a thread
// watches the lifeline the environment names (the variable leaves the
// environment); on Windows the probe's Job Object ends it when the census's
// handle to the job closes, and this does nothing.
void watchCensus();

// Takes the variable `name` out of the environment (on Windows both the run
// time's copy and the process's block), so neither the module nor what it
// starts sees it. True when it was set to "1".
bool takeEnvironmentFlag(const char* name);
// The value of a variable of the probe's environment, taken out of it as
// takeEnvironmentFlag does; empty when it is not set.
std::string takeEnvironmentValue(const char* name);

// Ends the process with `status` at once: no exit handlers, no destructors,
// no unloading of the module, whose detach code could wait for threads that
// are already gone. What the module printed through the C run time's stdout,
// which now leads to stderr, is flushed first.
[[noreturn]] void endProcess(int status);

}  // namespace platform

// Defined by each program; the platform's process entry calls it with the
// command line, the program's own name first.
int programMain(const std::vector<platform::NativeString>& args);
