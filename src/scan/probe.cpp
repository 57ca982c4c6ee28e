#include "scan/probe.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "report/instance_record.h"
#include "report/report.h"
#include "scan/check/battery.h"
#include "scan/deep/deep_scan.h"
#include "scan/interrogate.h"
#include "scan/probe_format.h"
#include "scan/steps.h"
#include "scan/vst3.h"

namespace scan {
namespace {

// Whether what was written reached the stream's file; when not, says so on
// standard error, the only other place anyone may look.
bool delivered(std::FILE* out) {
  errno = 0;
  if (std::fflush(out) == 0 && !std::ferror(out)) return true;
  std::fprintf(stderr, "vstcensus-probe: cannot write the document: %s\n",
               errno != 0 ? std::strerror(errno) : "write failed");
  std::fflush(stderr);
  return false;
}

void writeDocument(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  delivered(out);  // an error's status already says it is no report
}

// An error ends the process as abruptly as a report does: a normal exit would
// run the module's detach code after its threads were killed, and detach code
// that waits on one of them would hold the probe until the census's limit.
[[noreturn]] void endWithError(std::FILE* out, const std::string& document) {
  writeDocument(out, document);
  platform::endProcess(1);
}

// The report goes out as "%s\n" without copying what may be a very long line.
// False when it did not arrive whole.
bool writeReport(std::FILE* out, const std::string& document) {
  std::fwrite(document.data(), 1, document.size(), out);
  std::fputc('\n', out);
  return delivered(out);
}

// Called by a failing operator new in place of throwing: an exception must
// not unwind through the module's frames, and the abort says "crashed".
[[noreturn]] void outOfMemory() {
  std::fputs(kProbeOutOfMemoryLine, stderr);
  std::fflush(stderr);
  std::abort();
}

std::string loadErrorDocument(const platform::LoadError& error) {
  return error.hasMessage ? report::loadErrorDocument(error.code, error.message)
                          : report::loadErrorDocument(error.code);
}

// Told where the census handed a channel; otherwise null, and nothing is told.
StepTeller stepTeller = nullptr;

// The stream the documents go to, for the deep scan's lines.
std::FILE* documentStream = nullptr;

void tell(const char* step) {
  if (stepTeller) stepTeller(stepRecord(step));
}

// A deep line that cannot be written (a module may close the probe's
// descriptors) ends the probe: the census would read a deep part that
// merely stops. Standard error already says why; the step says where.
void writeLine(const std::string& line) {
  if (writeReport(documentStream, line)) return;
  tell(kStepDeepWrite);
  platform::endProcess(1);
}

// At most ten digits, within a class index; anything else is 0.
std::int64_t classIndexOf(const std::string& text) {
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const std::int64_t index = std::stoll(text);
  return index <= INT32_MAX ? index : 0;
}

// The audio classes from `first` on.
std::vector<AudioClass> classesFrom(const std::vector<AudioClass>& classes, std::int64_t first) {
  std::vector<AudioClass> kept;
  for (const AudioClass& audio : classes) {
    if (audio.index >= first) kept.push_back(audio);
  }
  return kept;
}

bool isVersionFlag(const platform::NativeString& arg) {
  const std::string flag = "--version";
  return arg == platform::NativeString(flag.begin(), flag.end());
}

}  // namespace

int runProbe(const std::vector<platform::NativeString>& args) {
  if (args.size() < 2) {
    writeDocument(stdout, report::usageErrorDocument());
    return 2;
  }
  // For people; the census reads the format from the step area instead,
  // which costs no extra start of the probe. A module is never named so: the
  // census names each by its absolute path.
  if (isVersionFlag(args[1])) {
    writeDocument(stdout, std::string("vstcensus-probe ") + VSTCENSUS_VERSION + " (format " +
                              std::to_string(kProbeFormat) + ")\n");
    return 0;
  }
  // Taken before the module is loaded, so nothing it starts inherits it.
  stepTeller = platform::openStepChannel() ? platform::tellStep : nullptr;
  platform::watchCensus();
  const bool deep = platform::takeEnvironmentFlag(kDeepScanVariable);
  const bool fullRecords = platform::takeEnvironmentFlag(kFullRecordsVariable);
  const std::int64_t deepFrom = classIndexOf(platform::takeEnvironmentValue(kDeepFromVariable));
  const bool checks = platform::takeEnvironmentFlag(kCheckVariable);
  std::FILE* out = platform::reserveStdoutForDocuments();
  std::set_new_handler(outOfMemory);

  const platform::NativeString path =
      resolveModulePath(args[1], platform::pathKind(args[1]), platform::kBundleLayout);
  platform::prepareForModule();

  platform::LoadError error;
  tell(kStepLoad);
  void* module = platform::loadModule(path, error);
  if (!module) endWithError(out, loadErrorDocument(error));

  void* initEntry = platform::findEntry(module, platform::kInitEntryName);
  void* factoryEntry = platform::findEntry(module, "GetPluginFactory");
  if (!factoryEntry) endWithError(out, report::nofactoryErrorDocument());
  // A plain scan reads the factory whatever the entry point says; hosts
  // refuse a module whose entry point fails, so the deep part does too.
  bool entered = true;
  if (initEntry) {
    tell(kStepInit);
    entered = platform::callInitEntry(module, initEntry);
    platform::restoreFaultHandling();
  }

  auto getPluginFactory = reinterpret_cast<vst3::GetPluginFactoryProc>(factoryEntry);
  tell(kStepFactory);
  vst3::IPluginFactory* factory = getPluginFactory();
  platform::restoreFaultHandling();
  if (!factory) endWithError(out, report::factoryErrorDocument());

  const Interrogation result = interrogateFactory(
      factory, platform::kIdLayout, platform::adviseDocumentBuffer, stepTeller, deep, fullRecords);
  // The whole document is on the stream before the module sees a release,
  // and before any class is created: a deep scan that breaks keeps it.
  // Status 0 promises a report on standard output; one that did not arrive
  // ends with 1, as an error does, and the census finds no document.
  const bool reported = writeReport(out, result.document);
  const bool deepPart = deep && reported;
  if (deepPart) {
    documentStream = out;
    if (entered) {
      DeepScanSettings settings;
      settings.layout = platform::kIdLayout;
      settings.tell = stepTeller;
      settings.reclaimFaults = platform::restoreFaultHandling;
      if (checks) settings.checks = runChecks;
      scanInstances(factory, classesFrom(result.audioClasses, deepFrom), settings, writeLine);
      platform::restoreFaultHandling();
    } else {
      writeLine(report::entryRefusedText(platform::kInitEntryName));
      writeLine(report::deepEndText(0));
    }
  }
  // After a deep part the release is its step: what a module does there may
  // be what its classes left running.
  tell(deepPart ? kStepDeepRelease : kStepRelease);
  releaseFactory(factory, result.factory2, result.factory3);
  // Hosts call the exit point once, after everything is released; a plain
  // scan stays as it was. A module whose entry point failed is not entered,
  // so it is not left either.
  void* exitEntry =
      deepPart && entered ? platform::findEntry(module, platform::kExitEntryName) : nullptr;
  if (exitEntry) {
    tell(kStepDeepExit);
    platform::callExitEntry(exitEntry);
  }
  platform::endProcess(reported ? 0 : 1);
}

}  // namespace scan

int programMain(const std::vector<platform::NativeString>& args) { return scan::runProbe(args); }
