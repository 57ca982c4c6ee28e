#include "scan/probe.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "report/report.h"
#include "scan/interrogate.h"
#include "scan/vst3.h"

namespace scan {
namespace {

// Documents are flushed as soon as they are written: after an error the
// module's exit handlers still run, and one that crashes must not take the
// document with it.
void writeDocument(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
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
  std::fputs(kOutOfMemoryNote, stderr);
  std::fflush(stderr);
  std::abort();
}

std::string loadErrorDocument(const platform::LoadError& error) {
  return error.hasMessage ? report::loadErrorDocument(error.code, error.message)
                          : report::loadErrorDocument(error.code);
}

}  // namespace

int runProbe(const std::vector<platform::NativeString>& args) {
  if (args.size() < 2) {
    writeDocument(stdout, report::usageErrorDocument());
    return 2;
  }
  std::FILE* out = platform::reserveStdoutForDocuments();
  std::set_new_handler(outOfMemory);

  const platform::NativeString path =
      resolveModulePath(args[1], platform::pathKind(args[1]), platform::kBundleLayout);
  platform::suppressErrorDialogs();

  platform::LoadError error;
  void* module = platform::loadModule(path, error);
  if (!module) {
    writeDocument(out, loadErrorDocument(error));
    return 1;
  }

  void* initEntry = platform::findEntry(module, platform::kInitEntryName);
  void* factoryEntry = platform::findEntry(module, "GetPluginFactory");
  if (!factoryEntry) {
    writeDocument(out, report::nofactoryErrorDocument());
    return 1;
  }
  if (initEntry) platform::callInitEntry(module, initEntry);

  auto getPluginFactory = reinterpret_cast<vst3::GetPluginFactoryProc>(factoryEntry);
  vst3::IPluginFactory* factory = getPluginFactory();
  if (!factory) {
    writeDocument(out, report::factoryErrorDocument());
    return 1;
  }

  const Interrogation result =
      interrogateFactory(factory, platform::kIdLayout, platform::adviseDocumentBuffer);
  // The whole document is on the stream before the module sees a release.
  writeReport(out, result.document);
  releaseFactory(factory, result.factory2);
  platform::endProcessAfterReport();
}

}  // namespace scan

int programMain(const std::vector<platform::NativeString>& args) { return scan::runProbe(args); }
