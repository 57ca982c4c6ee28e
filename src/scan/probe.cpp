#include "scan/probe.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "report/report.h"
#include "scan/deep_scan.h"
#include "scan/interrogate.h"
#include "scan/steps.h"
#include "scan/vst3.h"

namespace scan {
namespace {

void writeDocument(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// An error ends the process as abruptly as a report does: a normal exit would
// run the module's detach code after its threads were killed, and detach code
// that waits on one of them would hold the probe until the census's limit.
[[noreturn]] void endWithError(std::FILE* out, const std::string& document) {
  writeDocument(out, document);
  platform::endProcess(1);
}

// The report goes out as "%s\n" without copying what may be a very long line.
void writeReport(std::FILE* out, const std::string& document) {
  std::fwrite(document.data(), 1, document.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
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

void writeLine(const std::string& line) { writeReport(documentStream, line); }

void tell(const char* step) {
  if (stepTeller) stepTeller(stepRecord(step));
}

}  // namespace

int runProbe(const std::vector<platform::NativeString>& args) {
  if (args.size() < 2) {
    writeDocument(stdout, report::usageErrorDocument());
    return 2;
  }
  // Taken before the module is loaded, so nothing it starts inherits it.
  stepTeller = platform::openStepChannel() ? platform::tellStep : nullptr;
  const bool deep = platform::takeEnvironmentFlag(kDeepScanVariable);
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
  if (initEntry) {
    tell(kStepInit);
    platform::callInitEntry(module, initEntry);
    platform::restoreFaultHandling();
  }

  auto getPluginFactory = reinterpret_cast<vst3::GetPluginFactoryProc>(factoryEntry);
  tell(kStepFactory);
  vst3::IPluginFactory* factory = getPluginFactory();
  platform::restoreFaultHandling();
  if (!factory) endWithError(out, report::factoryErrorDocument());

  const Interrogation result = interrogateFactory(factory, platform::kIdLayout,
                                                  platform::adviseDocumentBuffer, stepTeller, deep);
  // The whole document is on the stream before the module sees a release,
  // and before any class is created: a deep scan that breaks keeps it.
  writeReport(out, result.document);
  if (deep) {
    documentStream = out;
    DeepScanSettings settings;
    settings.layout = platform::kIdLayout;
    settings.tell = stepTeller;
    scanInstances(factory, result.audioClasses, settings, writeLine);
  }
  tell(kStepRelease);
  releaseFactory(factory, result.factory2);
  platform::endProcess(0);
}

}  // namespace scan

int programMain(const std::vector<platform::NativeString>& args) { return scan::runProbe(args); }
