// The scan sequence against a scripted platform: which calls are made, in
// which order, and what reaches the document stream, without loading anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fake_factory.h"
#include "platform/platform.h"
#include "scan/probe.h"

namespace {

using platform::NativeChar;
using platform::NativeString;
using testing_support::FakeFactory;

// What the scripted platform does, and what it saw.
struct World {
  scan::PathKind kind = scan::PathKind::file;
  bool loads = true;
  bool exportsInit = true;
  bool exportsFactory = true;
  bool exportsExit = true;
  bool initAnswer = true;          // what the entry point returns
  bool stepChannel = true;         // the environment names a usable one
  bool deep = false;               // the environment asks for the deep scan
  bool fullRecords = false;        // the environment asks for the full report
  FakeFactory* factory = nullptr;  // what GetPluginFactory hands out
  std::uint32_t loadCode = 126;
  std::vector<std::string> calls;
  std::FILE* documents = nullptr;

  // Each call is noted with how many document bytes were written by then.
  void note(const std::string& call) {
    long written = -1;
    if (documents) {
      std::fflush(documents);
      written = std::ftell(documents);
    }
    calls.push_back(call + " @" + std::to_string(written));
  }
};

World* world = nullptr;

struct ProcessEnded {};

int moduleHandle;
bool fakeInit() {
  world->note("InitDll");
  return world->initAnswer;
}
void fakeExit() { world->note("ExitDll"); }
vst3::IPluginFactory* fakeGetPluginFactory() {
  world->note("GetPluginFactory");
  return world->factory;
}

NativeString native(const std::string& text) { return NativeString(text.begin(), text.end()); }
std::string narrow(const NativeString& text) { return std::string(text.begin(), text.end()); }

}  // namespace

namespace platform {

const report::IdLayout kIdLayout = report::IdLayout::com;
constexpr NativeChar kSeparators[] = {'/', 0};
constexpr NativeChar kFolder[] = {'/', 'C', '/', 0};
const scan::BundleLayout<NativeChar> kBundleLayout = {kSeparators, kFolder, {}, {}};
const char* const kInitEntryName = "InitDll";
const char* const kExitEntryName = "ExitDll";

scan::PathKind pathKind(const NativeString& path) {
  world->note("pathKind " + narrow(path));
  return world->kind;
}
void prepareForModule() { world->note("prepareForModule"); }
// The probe's watch on the census that started it: no census here.
void watchCensus() {}
bool openStepChannel() {
  world->note("openStepChannel");
  return world->stepChannel;
}
bool takeEnvironmentFlag(const char* name) {
  world->note(std::string("takeEnvironmentFlag ") + name);
  return std::string(name) == "VSTCENSUS_DEEP" ? world->deep : world->fullRecords;
}
std::string takeEnvironmentValue(const char* name) {
  world->note(std::string("takeEnvironmentValue ") + name);
  return {};
}
void tellStep(const std::string& record) {
  world->note("step " + record.substr(0, record.size() - 1));
}
void restoreFaultHandling() { world->note("restoreFaultHandling"); }
void* loadModule(const NativeString& path, LoadError& error) {
  world->note("loadModule " + narrow(path));
  if (world->loads) return &moduleHandle;
  error.code = world->loadCode;
  return nullptr;
}
void* findEntry(void*, const char* name) {
  world->note(std::string("findEntry ") + name);
  const std::string wanted = name;
  if (wanted == "InitDll" && world->exportsInit) return reinterpret_cast<void*>(&fakeInit);
  if (wanted == "ExitDll" && world->exportsExit) return reinterpret_cast<void*>(&fakeExit);
  if (wanted == "GetPluginFactory" && world->exportsFactory)
    return reinterpret_cast<void*>(&fakeGetPluginFactory);
  return nullptr;
}
void adviseDocumentBuffer(void*, std::size_t) {}
bool callInitEntry(void*, void* entry) { return reinterpret_cast<bool (*)()>(entry)(); }
void callExitEntry(void* entry) { reinterpret_cast<void (*)()>(entry)(); }
std::FILE* reserveStdoutForDocuments() {
  world->documents = std::tmpfile();
  world->note("reserveStdoutForDocuments");
  return world->documents;
}
[[noreturn]] void endProcess(int status) {
  world->note("endProcess " + std::to_string(status));
  throw ProcessEnded{};
}

}  // namespace platform

namespace {

class ScanSequence : public testing::Test {
 protected:
  void SetUp() override {
    world = &world_;
    factory_.note = [this](const std::string& call) { world_.note(call); };
    world_.factory = &factory_;
  }
  void TearDown() override {
    if (world_.documents) std::fclose(world_.documents);
    world = nullptr;
  }

  // Runs the probe on one argument; -1 stands for "ended the process".
  int run(std::vector<std::string> args) {
    std::vector<NativeString> nativeArgs;
    for (const auto& arg : args) nativeArgs.push_back(native(arg));
    try {
      return scan::runProbe(nativeArgs);
    } catch (const ProcessEnded&) {
      return -1;
    }
  }

  std::string documents() {
    if (!world_.documents) return "";
    std::fflush(world_.documents);
    std::rewind(world_.documents);
    std::string text;
    for (int c; (c = std::fgetc(world_.documents)) != EOF;) text += static_cast<char>(c);
    return text;
  }

  World world_;
  FakeFactory factory_;
};

// Each step is told as it begins, the channel taken before anything else;
// the release's step only once the whole report is out.
TEST_F(ScanSequence, ReportIsWrittenBeforeAnyRelease) {
  EXPECT_EQ(run({"probe", "plug.vst3", "ignored", "also ignored"}), -1);
  const std::string document = documents();
  const std::string end = " @" + std::to_string(document.size());
  EXPECT_EQ(world_.calls,
            (std::vector<std::string>{"openStepChannel @-1",
                                      "takeEnvironmentFlag VSTCENSUS_DEEP @-1",
                                      "takeEnvironmentFlag VSTCENSUS_FULL_RECORDS @-1",
                                      "takeEnvironmentValue VSTCENSUS_DEEP_FROM @-1",
                                      "takeEnvironmentFlag VSTCENSUS_CHECK @-1",
                                      "reserveStdoutForDocuments @0",
                                      "pathKind plug.vst3 @0",
                                      "prepareForModule @0",
                                      "step load @0",
                                      "loadModule plug.vst3 @0",
                                      "findEntry InitDll @0",
                                      "findEntry GetPluginFactory @0",
                                      "step init @0",
                                      "InitDll @0",
                                      "restoreFaultHandling @0",
                                      "step factory @0",
                                      "GetPluginFactory @0",
                                      "restoreFaultHandling @0",
                                      "step info @0",
                                      "getFactoryInfo @0",
                                      "queryInterface @0",
                                      "countClasses @0",
                                      "step class 0 @0",
                                      "getClassInfo2 0 @0",
                                      "step class 1 @0",
                                      "getClassInfo2 1 @0",
                                      "step release" + end,
                                      "release" + end,
                                      "release" + end,
                                      "endProcess 0" + end}));
  ASSERT_FALSE(document.empty());
  EXPECT_EQ(document.find('\n'), document.size() - 1);
  EXPECT_EQ(document.rfind("{\"vendor\":\"Fake \\\"Co\\\"\",\"classes\":[", 0), 0u);
}

// Without a channel no step is told, and the run is the same otherwise.
TEST_F(ScanSequence, WithoutAChannelNothingIsTold) {
  run({"probe", "plug.vst3"});
  const std::string withChannel = documents();
  std::vector<std::string> untold;
  for (const std::string& call : world_.calls) {
    if (call.rfind("step ", 0) != 0) untold.push_back(call);
  }
  std::fclose(world_.documents);
  world_ = World{};
  world_.factory = &factory_;
  world_.stepChannel = false;
  run({"probe", "plug.vst3"});
  EXPECT_EQ(world_.calls, untold);
  EXPECT_EQ(documents(), withChannel);
}

// Asked for, the deep scan comes after the whole report is out and before
// the release: the host context offered first, one line a class and one for
// its teardown, then the closing line; the exit point after the release.
// The factory here refuses every class, so each record is a failed one.
TEST_F(ScanSequence, DeepScanFollowsTheReportAndPrecedesTheRelease) {
  world_.deep = true;
  EXPECT_EQ(run({"probe", "plug.vst3"}), -1);
  const std::string text = documents();
  const std::size_t reportEnd = text.find('\n') + 1;
  const std::size_t recordEnd = text.find('\n', reportEnd) + 1;
  const std::size_t firstEnd = text.find('\n', recordEnd) + 1;
  EXPECT_EQ(text.substr(recordEnd, firstEnd - recordEnd), "{\"class\":0,\"teardown\":\"ok\"}\n");
  const std::size_t secondEnd = text.find('\n', text.find('\n', firstEnd) + 1) + 1;
  EXPECT_EQ(text.substr(secondEnd), "{\"deepEnd\":2}\n");
  const std::string firstRecord =
      "{\"class\":0,\"cid\":\"00000000000000000000000000000000\",\"instance\":\"failed\"";
  EXPECT_EQ(text.compare(reportEnd, firstRecord.size(), firstRecord), 0) << text;
  EXPECT_NE(text.find("\"call\":\"createInstance\",\"code\":\"kResultFalse\"", reportEnd),
            std::string::npos);
  const std::string atReport = " @" + std::to_string(reportEnd);
  const std::string atFirst = " @" + std::to_string(firstEnd);
  const std::string atEnd = " @" + std::to_string(text.size());
  // The probe's fault handling is put back before every call into the module.
  const std::vector<std::string> expected = {"step class 1 @0",
                                             "getClassInfo2 1 @0",
                                             "restoreFaultHandling" + atReport,
                                             "step deep: setHostContext" + atReport,
                                             "queryInterface" + atReport,
                                             "restoreFaultHandling" + atReport,
                                             "step class 0: createInstance" + atReport,
                                             "createInstance" + atReport,
                                             "restoreFaultHandling" + atFirst,
                                             "step class 1: createInstance" + atFirst,
                                             "createInstance" + atFirst,
                                             "restoreFaultHandling" + atEnd,
                                             "step deep: release" + atEnd,
                                             "release" + atEnd,
                                             "release" + atEnd,
                                             "findEntry ExitDll" + atEnd,
                                             "step deep: exit" + atEnd,
                                             "ExitDll" + atEnd,
                                             "endProcess 0" + atEnd};
  const auto from = std::find(world_.calls.begin(), world_.calls.end(), expected[0]);
  ASSERT_NE(from, world_.calls.end());
  EXPECT_EQ(std::vector<std::string>(from, from + expected.size()), expected);
}

// An entry point that returns false: a plain run reads the factory as ever;
// the deep part creates nothing, says so, and never calls the exit point.
TEST_F(ScanSequence, EntryPointThatFailsIsRefusedOnlyByTheDeepPart) {
  world_.initAnswer = false;
  EXPECT_EQ(run({"probe", "plug.vst3"}), -1);
  const std::string plain = documents();
  EXPECT_EQ(plain.find('\n'), plain.size() - 1);
  std::fclose(world_.documents);
  world_ = World{};
  world_.factory = &factory_;
  world_.initAnswer = false;
  world_.deep = true;
  EXPECT_EQ(run({"probe", "plug.vst3"}), -1);
  EXPECT_EQ(documents(), plain + "{\"entryRefused\":\"InitDll\"}\n{\"deepEnd\":0}\n");
  for (const std::string& call : world_.calls) {
    EXPECT_EQ(call.find("createInstance"), std::string::npos) << call;
    EXPECT_EQ(call.find("ExitDll"), std::string::npos) << call;
  }
}

// The full report only when the environment asks for it; otherwise the
// plain one, as a probe run by hand with only a path writes it.
TEST_F(ScanSequence, TheFullReportOnlyWhenAsked) {
  EXPECT_EQ(run({"probe", "plug.vst3"}), -1);
  const std::string plain = documents();
  EXPECT_EQ(plain.find("\"record\""), std::string::npos) << plain;
  std::fclose(world_.documents);
  world_ = World{};
  world_.factory = &factory_;
  world_.fullRecords = true;
  EXPECT_EQ(run({"probe", "plug.vst3"}), -1);
  const std::string full = documents();
  EXPECT_EQ(full.rfind("{\"vendor\":\"Fake \\\"Co\\\"\",\"url\":\"not read\",", 0), 0u) << full;
  EXPECT_NE(full.find("\"record\":\"extended\""), std::string::npos) << full;
}

TEST_F(ScanSequence, DirectoryIsLoadedThroughTheBundleRule) {
  world_.kind = scan::PathKind::directory;
  world_.loads = false;
  EXPECT_EQ(run({"probe", "dir/Foo.vst3/"}), -1);
  EXPECT_NE(std::find(world_.calls.begin(), world_.calls.end(),
                      "loadModule dir/Foo.vst3/C/Foo.vst3 @0"),
            world_.calls.end());
}

// Each error ends the process at once, after its document is out, as a
// report does: the module is never unloaded and its detach code never runs.
TEST_F(ScanSequence, EachFailureEndsWithItsDocument) {
  struct Case {
    const char* label;
    bool loads, exportsInit, exportsFactory, givesFactory;
    std::string document;
    std::vector<std::string> lastCalls;  // before the end, once the whole document is out
  } cases[] = {
      {"load fails",
       false,
       true,
       true,
       true,
       "{\"error\":\"load\",\"code\":126}\n",
       {"prepareForModule @0", "step load @0", "loadModule m @0"}},
      {"no factory entry: init never called",
       true,
       true,
       false,
       true,
       "{\"error\":\"nofactory\"}\n",
       {"findEntry InitDll @0", "findEntry GetPluginFactory @0"}},
      {"null factory: init already called",
       true,
       true,
       true,
       false,
       "{\"error\":\"factory\"}\n",
       {"GetPluginFactory @0", "restoreFaultHandling @0"}},
      {"null factory without init",
       true,
       false,
       true,
       false,
       "{\"error\":\"factory\"}\n",
       {"findEntry GetPluginFactory @0", "step factory @0", "GetPluginFactory @0",
        "restoreFaultHandling @0"}},
  };
  for (const auto& c : cases) {
    world_ = World{};
    world_.loads = c.loads;
    world_.exportsInit = c.exportsInit;
    world_.exportsFactory = c.exportsFactory;
    world_.factory = c.givesFactory ? &factory_ : nullptr;
    factory_.calls.clear();
    EXPECT_EQ(run({"probe", "m"}), -1) << c.label;
    EXPECT_EQ(documents(), c.document) << c.label;
    std::vector<std::string> expected = c.lastCalls;
    expected.push_back("endProcess 1 @" + std::to_string(c.document.size()));
    ASSERT_GE(world_.calls.size(), expected.size()) << c.label;
    EXPECT_EQ(std::vector<std::string>(world_.calls.end() - expected.size(), world_.calls.end()),
              expected)
        << c.label;
  }
}

TEST_F(ScanSequence, NoArgumentTouchesNothing) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(run({"probe"}), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\"error\":\"usage\"}\n");
  EXPECT_TRUE(world_.calls.empty());
}

}  // namespace
