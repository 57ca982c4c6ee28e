// One plug-in class brought up, run and torn down in the order hosts use,
// in pieces, so the deep scan and the checks lead a class the same way:
// created and initialised, its controller created, handed our handler,
// connected and given the component's state, its buses arranged and turned
// on, set up and activated; then processed, deactivated, asked what it
// offers; at last disconnected, terminated and released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "report/instance_record.h"
#include "scan/deep/host_objects.h"
#include "scan/deep/vst3_instance.h"
#include "scan/interrogate.h"
#include "scan/steps.h"

namespace scan {

// The most state a class may write before its writes are refused.
constexpr std::size_t kMostStateBytes = std::size_t{256} << 20;
// Parameters kept in a record; the rest are only counted.
constexpr std::int32_t kMostParameters = 10000;
// Buses read per kind and direction, and channels the buses of one
// direction may have in all for the block to be run (4 MiB of buffers at
// most): a module that claims more is told as a finding.
constexpr std::int32_t kMostBuses = 256;
constexpr std::int32_t kMostChannels = 1024;

// Units, program lists and program names read; past these the counts are
// told and the rest is left unread (a module may claim 2^31 programs).
constexpr std::int32_t kMostUnits = 1024;
constexpr std::int32_t kMostProgramLists = 256;
constexpr std::int32_t kMostProgramNames = 1024;  // a list
constexpr std::size_t kMostProgramNamesInAll = 16384;
// Event buses asked for MIDI controller assignments, each for 16 channels
// and controllers 0 to 129 (128 aftertouch, 129 pitch bend).
constexpr std::int32_t kMostMidiMappingBuses = 4;

// The block the class is run for.
constexpr std::int32_t kBlockFrames = 512;
constexpr double kSampleRate = 48000;

struct DeepScanSettings;
// Run on each class that came up, after its facts and teardown are written.
using ClassChecks = void (*)(vst3::IPluginFactory* factory, const report::InstanceRecord& facts,
                             const DeepScanSettings& settings,
                             void (*write)(const std::string& line));

struct DeepScanSettings {
  report::IdLayout layout = report::IdLayout::nonCom;
  StepTeller tell = nullptr;  // told "class N: call" before each call
  // Called before each call into the module: a module may have put its own
  // crash handling in place during the call before (a crash reporter).
  void (*reclaimFaults)() = nullptr;
  std::size_t stateLimit = kMostStateBytes;
  ClassChecks checks = nullptr;  // none unless asked for
};

// The host's objects for one kind of module, the deep scan's and the
// checks'. Made once and never freed: a module may keep the host context or
// the handler past its teardown, and call it from a thread of its own.
struct HostObjects {
  explicit HostObjects(report::IdLayout layout);
  HostKind kind;
  HostApplication application;
  ComponentHandler handler;
  EmptyParameterChanges inputChanges, outputChanges;
  EventList inputEvents, outputEvents;
};
HostObjects& hostObjects(report::IdLayout layout);

// What a host hands a block beside its audio, put into `data`: the
// transport (stopped, 120 bpm in 4/4, at `rate`, kept in `transport`), our
// parameter changes and event lists. The output events of the block before
// are dropped; the input events are those the caller added.
void handHostObjects(vst3::ProcessData& data, vst3::ProcessContext& transport, HostObjects& host,
                     double rate);

// A call into the module may throw through its interface: each piece lets
// it pass, and the caller stops leading the class (its objects are in no
// state to be called again) and leaves it as it is. Otherwise the caller
// ends with tearDown: nothing is called into the module on destruction,
// since a class that broke must not be called again.
class HostedClass {
 public:
  HostedClass(vst3::IPluginFactory* factory, std::int32_t classIndex, const Id& cid,
              const DeepScanSettings& settings);
  HostedClass(const HostedClass&) = delete;
  HostedClass& operator=(const HostedClass&) = delete;

  // Up to and including setActive(true) and the latency and tail read after
  // it. False when the class did not come up: the record says at which call.
  bool bringUp();
  // setProcessing(true), one block of silence, setProcessing(false); then
  // the latency read again if the class asked for a latency restart.
  void processSilence();
  void deactivate();
  // Parameters and editor, asked of the controller once deactivated.
  void readControllerFacts();
  // What the class asked through our handler, put into the record.
  void takeRequests();
  // Everything taken is given back, in the reverse of the order it was
  // built up; a call that throws is the teardown's outcome.
  void tearDown();

  // The call about to be made, told to the census and to our handler.
  void tell(const std::string& call);
  // The last call told: where an exception came from.
  const std::string& lastCall() const { return lastCall_; }

  report::InstanceRecord& record() { return record_; }
  vst3::IComponent* component() const { return component_; }
  vst3::IAudioProcessor* processor() const { return processor_; }
  vst3::IEditController* controller() const { return controller_; }
  HostObjects& host() const { return host_; }
  // 64-bit samples: the class offers no 32-bit processing.
  bool wide() const { return wide_; }

 private:
  bool create();
  bool queryParts();
  template <typename Interface>
  Interface* query(vst3::FUnknown* object, const Id& iid, const char* call,
                   vst3::tresult* code = nullptr);
  template <typename Interface>
  Interface* queryNoted(vst3::FUnknown* object, const Id& iid, const char* call);
  void openController();
  void createSeparateController();
  void connect();
  void handOverState();
  void readBuses();
  void readBusList(std::int32_t media, std::int32_t direction,
                   std::vector<report::BusRecord>& buses);
  void readArrangement(std::int32_t direction, std::int32_t index, report::BusRecord& bus);
  void arrangeBuses();
  void activateBuses(std::int32_t media, std::int32_t direction,
                     const std::vector<report::BusRecord>& buses);
  bool setUp();
  bool activate();
  bool channelCountsFit(const std::vector<report::BusRecord>& buses);
  void runBlock();
  void checkOutput(const std::vector<std::vector<void*>>& outputs);
  bool channelIsFinite(const void* channel) const;
  void rereadLatencyIfAsked();
  void readParameters();
  void readPlainValues(report::ParameterRecord& parameter);
  void readMidiMapping();
  void readUnits();
  void readProgramList(vst3::IUnitInfo* units, std::int32_t index);
  void readEditor();
  void readView(vst3::IPlugView* view);
  void releaseAll();
  template <typename Interface>
  void releaseHeld(Interface*& object, const char* call);

  std::string codeName(vst3::tresult code) const;
  bool fail(const char* call, vst3::tresult code);
  void note(const std::string& call, vst3::tresult code);
  void problem(const std::string& call, const std::string& text);

  vst3::IPluginFactory* factory_;
  const DeepScanSettings& settings_;
  HostObjects& host_;
  const InterfaceIds& ids_;
  const vst3::ResultCodes& codes_;
  report::InstanceRecord record_;

  vst3::IComponent* component_ = nullptr;
  vst3::IAudioProcessor* processor_ = nullptr;
  vst3::IEditController* controller_ = nullptr;  // the component's or separate_
  vst3::IEditController* separate_ = nullptr;
  vst3::IConnectionPoint* componentPoint_ = nullptr;
  vst3::IConnectionPoint* controllerPoint_ = nullptr;
  MemoryStream* state_ = nullptr;
  bool initialized_ = false;
  bool active_ = false;
  bool wide_ = false;
  std::int32_t latencyRequestsRead_ = 0;  // latency restarts asked before the last read
  std::string lastCall_;
};

}  // namespace scan
