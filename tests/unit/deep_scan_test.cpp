// The deep scan of one class against an in-process plug-in: the host order
// of calls, where a failure stops the class and what is released then, and
// what the record says.
#include "scan/deep/deep_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fake_instance.h"

namespace {

using testing_support::FakeInstanceFactory;
using testing_support::Script;

std::vector<std::string> told;
void recordStep(const std::string& record) { told.push_back(record); }

report::InstanceRecord scan(FakeInstanceFactory& factory, const Script& script,
                            std::size_t stateLimit = scan::kMostStateBytes) {
  told.clear();
  scan::DeepScanSettings settings;
  settings.layout = script.layout;
  settings.tell = recordStep;
  settings.stateLimit = stateLimit;
  scan::Id cid{};
  cid[0] = 0xAA;
  return scan::scanInstance(&factory, 3, cid, settings);
}

bool hasFinding(const report::InstanceRecord& record, const std::string& call) {
  return std::any_of(record.findings.begin(), record.findings.end(),
                     [&](const report::Finding& f) { return f.call == call; });
}

// The calls before and after the block, in the hosts' order: the
// controller is created, handed the handler, connected and given the state
// before the processor is arranged, set up and activated; it is asked what
// it offers after deactivation; both are terminated before either is
// released, the component last.
TEST(DeepScan, ClassesGoThroughTheHostOrder) {
  const std::vector<std::string> separateUp = {"factory.createInstance component",
                                               "component.initialize",
                                               "component.getControllerClassId",
                                               "component.queryInterface IAudioProcessor",
                                               "component.queryInterface IEditController",
                                               "factory.createInstance controller",
                                               "controller.initialize",
                                               "controller.setComponentHandler",
                                               "component.queryInterface IConnectionPoint",
                                               "controller.queryInterface IConnectionPoint",
                                               "component.connect",
                                               "controller.connect",
                                               "component.getState",
                                               "controller.setComponentState 4"};
  const std::vector<std::string> activeAndRun = {
      "component.activateBus 000", "component.activateBus 010",   "component.setupProcessing 0",
      "component.setActive 1",     "component.getLatencySamples", "component.setProcessing 1",
      "component.process 1->1",    "component.setProcessing 0",   "component.setActive 0"};
  const std::vector<std::string> separateDown = {"controller.getParameterCount",
                                                 "controller.createView editor",
                                                 "component.disconnect",
                                                 "controller.disconnect",
                                                 "component.release",
                                                 "controller.release",
                                                 "controller.terminate",
                                                 "component.terminate",
                                                 "controller.release",
                                                 "component.release",
                                                 "component.release"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* label;
    std::function<void(Script&)> tweak;
    std::vector<std::string> calls;
  } cases[] = {
      {"separate controller", [](Script&) {},
       join({separateUp, {"component.setBusArrangements 1 1 3 3"}, activeAndRun, separateDown})},
      {"its own controller", [](Script& s) { s.single = true; },
       join({{"factory.createInstance component", "component.initialize",
              "component.getControllerClassId", "component.queryInterface IAudioProcessor",
              "component.queryInterface IEditController", "component.setComponentHandler",
              "component.getState", "component.setComponentState 4",
              "component.setBusArrangements 1 1 3 3"},
             activeAndRun,
             {"component.getParameterCount", "component.createView editor", "component.terminate",
              "component.release", "component.release", "component.release"}})},
      {"state refused: not handed over", [](Script& s) { s.answers["getState"] = 1; },
       join({std::vector<std::string>(separateUp.begin(), separateUp.end() - 1),
             {"component.setBusArrangements 1 1 3 3"},
             activeAndRun,
             separateDown})},
      {"an arrangement untold: none offered", [](Script& s) { s.arrangementUnknown = true; },
       join({separateUp, activeAndRun, separateDown})},
      {"a latency restart asked in process: read again after",
       [](Script& s) { s.restartInProcess = 8; },
       join({separateUp,
             {"component.setBusArrangements 1 1 3 3"},
             std::vector<std::string>(activeAndRun.begin(), activeAndRun.end() - 1),
             {"component.getLatencySamples", "component.setActive 0"},
             separateDown})},
  };
  for (const Case& c : cases) {
    Script script;
    c.tweak(script);
    FakeInstanceFactory factory(script);
    scan(factory, script);
    EXPECT_EQ(factory.journal.calls, c.calls) << c.label;
  }
}

TEST(DeepScan, SeparateControllerRecord) {
  Script script;
  FakeInstanceFactory factory(script);
  const report::InstanceRecord record = scan(factory, script);
  EXPECT_TRUE(record.created);
  EXPECT_EQ(record.controller, report::ControllerKind::separate);
  EXPECT_TRUE(record.controllerCreated);
  EXPECT_TRUE(record.connected);
  EXPECT_EQ(record.controllerCid[0], 0xCC);
  EXPECT_EQ(record.stateBytes, 4);
  EXPECT_EQ(record.latency, 12u);
  EXPECT_EQ(record.tail, 34u);
  ASSERT_EQ(record.parameters.size(), 2u);
  EXPECT_EQ(record.parameters[1].title, "P1");
  EXPECT_EQ(record.parameters[1].id, 8u);
  ASSERT_EQ(record.audioInputs.size(), 1u);
  EXPECT_EQ(record.audioInputs[0].arrangement, 3u);
  EXPECT_TRUE(record.findings.empty());
  EXPECT_TRUE(record.restartRequests.empty());
  // The edit made as the handler was given is no edit on load.
  EXPECT_TRUE(record.editsOnLoad.empty());
  // The host context the component was given answers as ours.
  ASSERT_NE(factory.component.hostContext, nullptr);
  // Every call was told first, under the class's index.
  EXPECT_EQ(told.front(), "class 3: createInstance\n");
  EXPECT_NE(std::find(told.begin(), told.end(), "class 3: setActive\n"), told.end());
  EXPECT_NE(std::find(told.begin(), told.end(), "class 3: process\n"), told.end());
  EXPECT_EQ(told.back(), "class 3: release\n");
}

// What a class asks through the handler: restarts with the call they came
// in, merged when repeated; edits while its state was handed over; the
// latency read again once a latency restart was asked.
TEST(DeepScan, HandlerRequestsAreRecorded) {
  struct Case {
    const char* label;
    std::int32_t inSetActive, inProcess;
    bool editsOnLoad;
    std::uint32_t latency;
    std::vector<std::string> restarts;  // "call flags count"
    std::vector<std::uint32_t> edits;
  } cases[] = {
      {"nothing asked", 0, 0, false, 12, {}, {}},
      {"latency in setActive", 8, 0, false, 64, {"setActive 8 1"}, {}},
      {"latency in process", 0, 8, false, 64, {"process 8 1"}, {}},
      {"other flags in setActive, latency untouched", 1 | 4, 0, false, 12, {"setActive 5 1"}, {}},
      {"edits on load, each ID once", 0, 0, true, 12, {}, {9, 10}},
  };
  for (const Case& c : cases) {
    Script script;
    script.restartInSetActive = c.inSetActive;
    script.restartInProcess = c.inProcess;
    script.latencyOnRestart = 64;
    script.editsOnLoad = c.editsOnLoad;
    FakeInstanceFactory factory(script);
    const report::InstanceRecord record = scan(factory, script);
    EXPECT_EQ(record.latency, c.latency) << c.label;
    std::vector<std::string> restarts;
    for (const auto& r : record.restartRequests) {
      restarts.push_back(r.call + " " + std::to_string(r.flags) + " " + std::to_string(r.count));
    }
    EXPECT_EQ(restarts, c.restarts) << c.label;
    EXPECT_EQ(record.editsOnLoad, c.edits) << c.label;
  }
}

// A refusal of its own arrangements is a finding; the class still runs.
TEST(DeepScan, RefusedOwnArrangementIsAFinding) {
  Script script;
  script.answers["setBusArrangements"] = 1;
  FakeInstanceFactory factory(script);
  const report::InstanceRecord record = scan(factory, script);
  EXPECT_TRUE(record.created);
  ASSERT_EQ(record.findings.size(), 1u);
  EXPECT_EQ(record.findings[0].call, "setBusArrangements");
  EXPECT_EQ(record.findings[0].code, "kResultFalse");
}

// A class that does not come up stops at the call that failed; what was
// taken is given back, and terminate only follows a successful initialize.
TEST(DeepScan, AFailureStopsTheClassAndReleasesWhatWasTaken) {
  struct Case {
    const char* label;
    report::IdLayout layout;
    std::string failingCall;  // answered with `code`; empty for the other ways
    vst3::tresult code;
    bool givesNull, offersProcessor;
    std::string call, codeName;
    std::vector<std::string> lastCalls;
  } cases[] = {
      {"createInstance refused",
       report::IdLayout::nonCom,
       "createInstance",
       1,
       false,
       true,
       "createInstance",
       "kResultFalse",
       {"factory.createInstance component"}},
      {"createInstance gives no object",
       report::IdLayout::nonCom,
       "",
       0,
       true,
       true,
       "createInstance",
       "no object",
       {"factory.createInstance component"}},
      {"initialize refused, COM code",
       report::IdLayout::com,
       "initialize",
       static_cast<vst3::tresult>(0x80004005),
       false,
       true,
       "initialize",
       "kInternalError",
       {"component.initialize", "component.release"}},
      {"initialize refused, other code",
       report::IdLayout::nonCom,
       "initialize",
       4,
       false,
       true,
       "initialize",
       "kInternalError",
       {"component.initialize", "component.release"}},
      {"no audio processor",
       report::IdLayout::nonCom,
       "",
       0,
       false,
       false,
       "queryInterface IAudioProcessor",
       "kNoInterface",
       {"component.queryInterface IAudioProcessor", "component.terminate", "component.release"}},
      {"setupProcessing refused",
       report::IdLayout::nonCom,
       "setupProcessing",
       1,
       false,
       true,
       "setupProcessing",
       "kResultFalse",
       {"component.setupProcessing 0", "component.disconnect", "controller.disconnect",
        "component.release", "controller.release", "controller.terminate", "component.terminate",
        "controller.release", "component.release", "component.release"}},
      {"setActive refused, unknown code",
       report::IdLayout::nonCom,
       "setActive",
       77,
       false,
       true,
       "setActive",
       "77",
       {"component.setActive 1", "component.disconnect", "controller.disconnect",
        "component.release", "controller.release", "controller.terminate", "component.terminate",
        "controller.release", "component.release", "component.release"}},
  };
  for (const Case& c : cases) {
    Script script;
    script.layout = c.layout;
    if (!c.failingCall.empty()) script.answers[c.failingCall] = c.code;
    script.createGivesNull = c.givesNull;
    script.offersProcessor = c.offersProcessor;
    FakeInstanceFactory factory(script);
    const report::InstanceRecord record = scan(factory, script);
    EXPECT_FALSE(record.created) << c.label;
    EXPECT_EQ(record.failedCall, c.call) << c.label;
    EXPECT_EQ(record.failedCode, c.codeName) << c.label;
    const auto& calls = factory.journal.calls;
    ASSERT_GE(calls.size(), c.lastCalls.size()) << c.label;
    EXPECT_EQ(std::vector<std::string>(calls.end() - c.lastCalls.size(), calls.end()), c.lastCalls)
        << c.label;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "component.setActive 0"), 0) << c.label;
    // The controller comes before the processor's set-up, and only after
    // the processor was had.
    const bool controllerDue = c.call == "setupProcessing" || c.call == "setActive";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "factory.createInstance controller"),
              controllerDue ? 1 : 0)
        << c.label;
  }
}

// The count is what the controller says; only the first 10,000 are asked
// for, so a lying count costs nothing.
TEST(DeepScan, ParametersAreCappedAndFailuresCounted) {
  struct Case {
    std::int32_t told, real;
    std::int32_t calls;
    std::size_t kept;
    const char* problem;  // of the finding, or null for none
  } cases[] = {
      {2, 2, 2, 2, nullptr},
      {0, 0, 0, 0, nullptr},
      {1000000, 5, 10000, 5, "9995 of 10000 parameters could not be read"},
      {20000, 20000, 10000, 10000, nullptr},
      {-3, 0, 0, 0, "claims -3 parameters"},
  };
  for (const auto& c : cases) {
    Script script;
    script.toldParameters = c.told;
    script.realParameters = c.real;
    script.answers["getParameterInfo"] = 2;
    FakeInstanceFactory factory(script);
    const report::InstanceRecord record = scan(factory, script);
    EXPECT_EQ(record.parameterCount, c.told);
    EXPECT_EQ(factory.separate.parameterCalls, c.calls) << c.told;
    EXPECT_EQ(record.parameters.size(), c.kept) << c.told;
    if (!c.problem) {
      EXPECT_TRUE(record.findings.empty()) << c.told;
      continue;
    }
    ASSERT_EQ(record.findings.size(), 1u) << c.told;
    EXPECT_EQ(record.findings[0].problem, c.problem);
  }
}

// The block runs in the size the class offers, 64-bit only when 32 is not;
// a sample that is not finite in either is a finding.
TEST(DeepScan, OutputIsCheckedInTheSizeItWasWritten) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    bool sample32, sample64;
    float value;
    const char* setup;
    bool finding;
  } cases[] = {
      {true, false, 0.5f, "component.setupProcessing 0", false},
      {true, true, nan, "component.setupProcessing 0", true},
      {false, true, 0.25f, "component.setupProcessing 1", false},
      {false, true, inf, "component.setupProcessing 1", true},
      {false, true, nan, "component.setupProcessing 1", true},
  };
  for (const auto& c : cases) {
    Script script;
    script.sample32 = c.sample32;
    script.sample64 = c.sample64;
    script.outputValue = c.value;
    FakeInstanceFactory factory(script);
    const report::InstanceRecord record = scan(factory, script);
    const auto& calls = factory.journal.calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), c.setup), calls.end()) << c.setup;
    EXPECT_EQ(hasFinding(record, "process"), c.finding) << c.setup << " " << c.value;
    EXPECT_EQ(record.sample32, c.sample32);
    EXPECT_EQ(record.sample64, c.sample64);
  }
}

// Buffers are sized from the module's claims: a claim past the bound, in
// one bus or summed over many, runs no block and is told.
TEST(DeepScan, ChannelClaimsAreBoundedBeforeAnythingIsAllocated) {
  struct Case {
    std::int32_t in, aux;
    bool runs;
    const char* problem;
  } cases[] = {
      {1024, 0, true, nullptr},
      {600, 600, false, "the buses claim 1200 channels; the block was not run"},
      {2000000000, 0, false, "the buses claim 2000000000 channels; the block was not run"},
      {-2, 0, false, "a bus claims -2 channels; the block was not run"},
  };
  for (const auto& c : cases) {
    Script script;
    script.audioIn = c.in;
    script.auxIn = c.aux;
    FakeInstanceFactory factory(script);
    const report::InstanceRecord record = scan(factory, script);
    const auto& calls = factory.journal.calls;
    const bool ran = std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
      return call.rfind("component.process", 0) == 0;
    });
    EXPECT_EQ(ran, c.runs) << c.in;
    EXPECT_TRUE(record.created);
    if (c.problem) {
      ASSERT_EQ(record.findings.size(), 1u) << c.in;
      EXPECT_EQ(record.findings[0].problem, c.problem);
    } else {
      EXPECT_TRUE(record.findings.empty()) << c.in;
    }
  }
}

TEST(DeepScan, SingleObjectIsItsOwnControllerAndIsNotConnected) {
  Script script;
  script.single = true;
  script.view = true;
  FakeInstanceFactory factory(script);
  const report::InstanceRecord record = scan(factory, script);
  const auto& calls = factory.journal.calls;
  EXPECT_EQ(record.controller, report::ControllerKind::same);
  EXPECT_FALSE(record.hasControllerCid);
  EXPECT_FALSE(record.connected);
  EXPECT_TRUE(record.editor);
  EXPECT_EQ(record.parameters.size(), 2u);
  for (const char* never : {"factory.createInstance controller", "component.connect",
                            "controller.initialize", "controller.terminate"}) {
    EXPECT_EQ(std::count(calls.begin(), calls.end(), never), 0) << never;
  }
  // The view is released at once; the component's face before the component.
  const auto view = std::find(calls.begin(), calls.end(), "view.release");
  ASSERT_NE(view, calls.end());
  EXPECT_EQ(*(view - 1), "component.createView editor");
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
            (std::vector<std::string>{"component.terminate", "component.release",
                                      "component.release", "component.release"}));
}

// A controller that cannot be had is a finding, not a failed class; the
// class came up, and what needs the controller is left out.
TEST(DeepScan, ControllerThatCannotBeHadIsAFinding) {
  struct Case {
    const char* failing;
    const char* finding;
  } cases[] = {{"controller.createInstance", "controller createInstance"},
               {"controller.initialize", "controller initialize"}};
  for (const auto& c : cases) {
    Script script;
    script.answers[c.failing] = 1;
    FakeInstanceFactory factory(script);
    const report::InstanceRecord record = scan(factory, script);
    EXPECT_TRUE(record.created) << c.failing;
    EXPECT_FALSE(record.controllerCreated) << c.failing;
    EXPECT_TRUE(hasFinding(record, c.finding)) << c.failing;
    const auto& calls = factory.journal.calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "controller.getParameterCount"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "controller.terminate"), 0);
    // Initialised or not, a controller that was created is released once.
    const bool created = std::string(c.failing) != "controller.createInstance";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "controller.release"), created ? 1 : 0);
  }
}

// A state past the limit is refused, told, and not handed on as if whole.
TEST(DeepScan, StateBeyondTheLimitIsRefused) {
  Script script;
  script.stateBytes = 100;
  script.answers["getState"] = 6;  // the module passes on the refusal
  FakeInstanceFactory factory(script);
  const report::InstanceRecord record = scan(factory, script, 64);
  EXPECT_EQ(record.stateBytes, -1);
  EXPECT_TRUE(hasFinding(record, "getState"));
  const auto& calls = factory.journal.calls;
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& call) {
                            return call.rfind("controller.setComponentState", 0) == 0;
                          }),
            0);
}

// A query for the processor that says kResultOk and hands back nothing is
// told as what it did, not as a refusal with a code it never gave.
TEST(DeepScan, ProcessorQueryWithNoObjectIsToldAsItWas) {
  Script script;
  script.processorGivesNull = true;
  FakeInstanceFactory factory(script);
  const report::InstanceRecord record = scan(factory, script);
  EXPECT_FALSE(record.created);
  EXPECT_EQ(record.failedCall, "queryInterface IAudioProcessor");
  EXPECT_EQ(record.failedCode, "no object");
}

std::vector<std::string> callsAtRecord;
const std::vector<std::string>* journalSeen = nullptr;
void noteRecord(const report::InstanceRecord&, const ::scan::DeepScanSettings&) {
  callsAtRecord = *journalSeen;
}

// The record is handed over before the teardown begins; an exception from a
// teardown call is the teardown's outcome, and nothing after it is called.
TEST(DeepScan, TeardownIsGuardedAndComesAfterTheRecord) {
  struct Case {
    std::string throwsIn;
    std::string call;      // the teardown call told as failed; empty: none
    std::string lastCall;  // nothing is called after the one that threw
  } cases[] = {
      {"", "", "component.release"},
      {"controller.terminate", "controller terminate", "controller.terminate"},
      {"terminate", "terminate", "component.terminate"},
      // Both are terminated before anything is released; the processor is
      // the component's other face, released before the component.
      {"release", "release IAudioProcessor", "component.release"},
  };
  for (const Case& c : cases) {
    Script script;
    script.throwsIn = c.throwsIn;
    FakeInstanceFactory factory(script);
    journalSeen = &factory.journal.calls;
    ::scan::DeepScanSettings settings;
    settings.layout = script.layout;
    ::scan::Id cid{};
    const report::InstanceRecord record =
        ::scan::scanInstance(&factory, 0, cid, settings, noteRecord);
    EXPECT_TRUE(record.created) << c.throwsIn;
    EXPECT_EQ(record.teardownCall, c.call) << c.throwsIn;
    EXPECT_EQ(record.teardownCode, c.call.empty() ? "" : "exception") << c.throwsIn;
    EXPECT_EQ(std::count(callsAtRecord.begin(), callsAtRecord.end(), "component.terminate"), 0)
        << c.throwsIn;
    EXPECT_EQ(callsAtRecord.back(), "controller.createView editor") << c.throwsIn;
    EXPECT_EQ(factory.journal.calls.back(), c.lastCall) << c.throwsIn;
    if (!c.throwsIn.empty()) {
      EXPECT_EQ(std::count(factory.journal.calls.begin(), factory.journal.calls.end(),
                           "component.terminate"),
                c.throwsIn == "controller.terminate" ? 0 : 1)
          << c.throwsIn;
    }
  }
}

}  // namespace
