/*
 * Takes one plug-in class through the calls a host makes and collects the answers in a record. The
 * order is fixed: `bringUp`, then `processSilence`, `deactivate` and `readControllerFacts` if it
 * succeeded, then `takeRequests` and `tearDown`. A step the class cannot run without ends the
 * bring-up with a failed call and code; other refusals become findings and the walk goes on. Steps
 * are announced through `tell` before the module is entered, which also sets the name that handler
 * requests and exceptions are recorded under. Counts the module claims are bounded before they
 * size a loop or a buffer.
 */
#include "scan/deep/host_sequence.h"

#include <cmath>
#include <string>
#include <vector>

namespace scan {
namespace {

using report::Finding;
using vst3::tresult;

// Used both as the announced step and as the failed call in the record, so the two match.
constexpr char kQueryProcessor[] = "queryInterface IAudioProcessor";
constexpr char kNoObject[] = "answered kResultOk with no object";
// Bit 4, value 16: flags of 17 mean hidden, flags of 1 mean visible.
constexpr std::int32_t kParameterHidden = 1 << 4;

// The buffers of one block, every channel of every bus, zero-filled.
struct BlockBuffers {
  // Doubles, wide enough for either sample size.
  std::vector<std::vector<double>> channels;
  // The module is given addresses inside these lists, so they must not grow or be copied once
  // `build` is done.
  std::vector<std::vector<void*>> pointers;  // one list a bus
  std::vector<vst3::AudioBusBuffers> buses;

  // Meant to be called once on a fresh object, since a second call would append channels to the
  // first. Buses the host leaves inactive get buffers too, because the block lists all of them.
  void build(const std::vector<report::BusRecord>& records) {
    pointers.resize(records.size());
    buses.resize(records.size());
    for (std::size_t bus = 0; bus < records.size(); ++bus) {
      for (std::int32_t c = 0; c < records[bus].channels; ++c) {
        // Growing the outer list moves the inner vectors but not their storage, so pointers taken
        // earlier still hold. Zeroed doubles also read as zeros when the module treats the memory
        // as floats.
        channels.emplace_back(kBlockFrames, 0.0);
        pointers[bus].push_back(channels.back().data());
      }
      buses[bus] = vst3::AudioBusBuffers{};
      buses[bus].numChannels = records[bus].channels;
      // Taken after the bus's last channel was added; earlier, a growing list could have moved. A
      // bus without channels has nothing behind this pointer.
      buses[bus].channelBuffers = pointers[bus].data();
    }
  }
};

// An ID of 16 zero bytes is taken to mean that no controller class was named.
bool allZero(const unsigned char* id) {
  for (int i = 0; i < 16; ++i) {
    if (id[i]) return false;
  }
  return true;
}

// Every audio bus's arrangement, or false when one of them was not told.
bool ownArrangements(const std::vector<report::BusRecord>& buses,
                     std::vector<std::uint64_t>& arrangements) {
  // A plug-in without buses in this direction passes with an empty list, so an instrument without
  // audio inputs is still offered its layout.
  for (const report::BusRecord& bus : buses) {
    if (!bus.hasArrangement) return false;
    arrangements.push_back(bus.arrangement);
  }
  return true;
}

}  // namespace

// The other members keep references to `kind`, so the set must stay where it was built and not be
// copied.
HostObjects::HostObjects(report::IdLayout layout)
    : kind(layout),
      application(kind),
      handler(kind),
      inputChanges(kind),
      outputChanges(kind),
      inputEvents(kind),
      outputEvents(kind) {}

HostObjects& hostObjects(report::IdLayout layout) {
  // Built on the first call and never deleted, so a pointer a module has kept stays valid until
  // the process ends. Classes of the same layout share one set, which is why per-class and
  // per-block contents are cleared explicitly.
  static HostObjects* com = new HostObjects(report::IdLayout::com);
  static HostObjects* nonCom = new HostObjects(report::IdLayout::nonCom);
  return layout == report::IdLayout::com ? *com : *nonCom;
}

// Fills in the parts of the block that do not depend on the buses; sizes, modes and audio buffers
// are the caller's to set. `data` keeps the address of `transport`, so both must last until
// `process` has returned.
void handHostObjects(vst3::ProcessData& data, vst3::ProcessContext& transport, HostObjects& host,
                     double rate) {
  transport = vst3::ProcessContext{};
  // Tempo and time signature are marked as valid and no playing flag is set, so the module sees
  // 120 in 4/4 with the transport standing still.
  transport.state = vst3::kTempoValid | vst3::kTimeSigValid;
  transport.sampleRate = rate;
  transport.tempo = 120;
  transport.timeSigNumerator = 4;
  transport.timeSigDenominator = 4;
  // Drops what the previous block's plug-in added. The input events are left alone, as the caller
  // decides what goes in.
  host.outputEvents.clear();
  data.inputParameterChanges = &host.inputChanges;
  data.outputParameterChanges = &host.outputChanges;
  data.inputEvents = &host.inputEvents;
  data.outputEvents = &host.outputEvents;
  data.processContext = &transport;
}

HostedClass::HostedClass(vst3::IPluginFactory* factory, std::int32_t classIndex, const Id& cid,
                         const DeepScanSettings& settings)
    : factory_(factory),
      settings_(settings),
      host_(hostObjects(settings.layout)),
      ids_(host_.kind.ids),
      codes_(host_.kind.codes) {
  // Set before any call, since the announced steps carry the class index and `create` passes the
  // ID from the record.
  record_.classIndex = classIndex;
  for (int i = 0; i < 16; ++i) record_.cid[i] = cid[i];
  // Clears what the previous class left in the shared handler, including the loading state if that
  // class threw during the hand-over.
  host_.handler.begin();
}

// Must come directly before the call it names: whatever the module does next, from a restart
// request to an exception, is put down to this name.
void HostedClass::tell(const std::string& call) {
  if (settings_.reclaimFaults) settings_.reclaimFaults();
  lastCall_ = call;
  host_.handler.during(call);
  if (settings_.tell) settings_.tell(instanceStepRecord(record_.classIndex, call.c_str()));
}

std::string HostedClass::codeName(tresult code) const {
  return report::resultCodeName(code, settings_.layout);
}

// The class did not come up: the call and its result.
bool HostedClass::fail(const char* call, tresult code) {
  // Always gives false, so a step can record its failure and end the bring-up in one return
  // statement.
  record_.failedCall = call;
  record_.failedCode = codeName(code);
  return false;
}
// For a call that answered with an unwelcome code: the finding has a code and no text.
void HostedClass::note(const std::string& call, tresult code) {
  record_.findings.push_back(Finding{call, codeName(code), {}});
}
// For an answer that is wrong in itself, such as an impossible count: the finding has a text and
// no code.
void HostedClass::problem(const std::string& call, const std::string& text) {
  record_.findings.push_back(Finding{call, {}, text});
}

// False leaves whatever was obtained so far in the members, and `tearDown` releases just that. The
// steps without a test here record their troubles as findings and never stop the class.
bool HostedClass::bringUp() {
  if (!create() || !queryParts()) return false;
  // Controller first, then the state it is to receive; buses after that, because their
  // arrangements, activation and set-up all work from the lists read here.
  openController();
  handOverState();
  readBuses();
  arrangeBuses();
  if (!setUp() || !activate()) return false;
  // Set only after activation succeeded. The caller uses it to decide whether the bus lists can be
  // relied on.
  record_.created = true;
  return true;
}

// The component, initialised with our host context.
bool HostedClass::create() {
  tell("createInstance");
  void* object = nullptr;
  const tresult created =
      factory_->createInstance(reinterpret_cast<const char*>(record_.cid),
                               reinterpret_cast<const char*>(ids_.component.data()), &object);
  if (created != vst3::kResultOk) return fail("createInstance", created);
  // A success code without an object has no result code worth naming, so the failure is worded
  // here and not passed through `fail`.
  if (!object) {
    record_.failedCall = "createInstance";
    record_.failedCode = "no object";
    return false;
  }
  component_ = static_cast<vst3::IComponent*>(object);
  tell("initialize");
  const tresult initialized = component_->initialize(&host_.application);
  if (initialized != vst3::kResultOk) return fail("initialize", initialized);
  // Remembered so that a component that refused `initialize` is released but not terminated.
  initialized_ = true;
  return true;
}

// Null unless the module both said kResultOk and gave an object; `code` is
// what it said.
template <typename Interface>
Interface* HostedClass::query(vst3::FUnknown* object, const Id& iid, const char* call,
                              tresult* code) {
  // Announced before the query; an object that is returned carries a reference which the caller
  // must give back, normally through `releaseHeld`.
  tell(call);
  void* answer = nullptr;
  const tresult said = object->queryInterface(iid.data(), &answer);
  if (code) *code = said;
  if (said != vst3::kResultOk) return nullptr;
  return static_cast<Interface*>(answer);
}

// A query that said kResultOk and gave nothing: a host that trusts the
// answer calls through a null pointer.
template <typename Interface>
Interface* HostedClass::queryNoted(vst3::FUnknown* object, const Id& iid, const char* call) {
  tresult said = vst3::kResultOk;
  Interface* answer = query<Interface>(object, iid, call, &said);
  // A plain refusal is no finding, as the interface may simply be absent; the contradiction of
  // success and null is.
  if (!answer && said == vst3::kResultOk) problem(call, kNoObject);
  return answer;
}

// The controller's class and the component's other faces. A component with
// no processor is no audio class a host can run: it goes no further.
bool HostedClass::queryParts() {
  tell("getControllerClassId");
  unsigned char cid[16] = {};
  // Recorded even if the component turns out to be its own controller; `openController` uses it
  // only when it is not.
  if (component_->getControllerClassId(cid) == vst3::kResultOk && !allZero(cid)) {
    for (int i = 0; i < 16; ++i) record_.controllerCid[i] = cid[i];
    record_.hasControllerCid = true;
  }
  tresult said = vst3::kResultOk;
  processor_ =
      query<vst3::IAudioProcessor>(component_, ids_.audioProcessor, kQueryProcessor, &said);
  // Two different failures: success without an object is worded as such, while a refusal is
  // recorded under its own code.
  if (!processor_ && said == vst3::kResultOk) {
    record_.failedCall = kQueryProcessor;
    record_.failedCode = "no object";
    return false;
  }
  if (!processor_) return fail(kQueryProcessor, said);
  // A component that is its own controller wins over any controller class it named. This query
  // gave a reference of its own, which `releaseAll` returns.
  controller_ = queryNoted<vst3::IEditController>(component_, ids_.editController,
                                                  "queryInterface IEditController");
  if (controller_) {
    record_.controller = report::ControllerKind::same;
    record_.controllerCreated = true;
  }
  return true;
}

// The controller: the component itself, or an object of its own class;
// handed our handler, then connected to the component.
void HostedClass::openController() {
  // If no controller can be had, `controller_` stays null and the later steps that need one skip
  // themselves; the class can still come up.
  if (!controller_ && record_.hasControllerCid) createSeparateController();
  if (!controller_) return;
  tell("setComponentHandler");
  const tresult handled = controller_->setComponentHandler(&host_.handler);
  if (handled != vst3::kResultOk) note("setComponentHandler", handled);
  // When component and controller are one object there is nothing to connect.
  if (record_.controller == report::ControllerKind::separate) connect();
}

void HostedClass::createSeparateController() {
  // Set before the attempt, so a controller that could not be made shows as separate but not
  // created.
  record_.controller = report::ControllerKind::separate;
  tell("controller createInstance");
  void* object = nullptr;
  const tresult created =
      factory_->createInstance(reinterpret_cast<const char*>(record_.controllerCid),
                               reinterpret_cast<const char*>(ids_.editController.data()), &object);
  if (created != vst3::kResultOk || !object) {
    if (created != vst3::kResultOk) {
      note("controller createInstance", created);
    } else {
      problem("controller createInstance", "gave no object");
    }
    return;
  }
  separate_ = static_cast<vst3::IEditController*>(object);
  tell("controller initialize");
  const tresult initialized = separate_->initialize(&host_.application);
  if (initialized != vst3::kResultOk) {
    note("controller initialize", initialized);
    // Never initialised, so it is released without a terminate. Clearing `separate_` keeps
    // `releaseAll` from touching it again.
    tell("controller release");
    separate_->release();
    separate_ = nullptr;
    return;
  }
  // Two names for one reference: `releaseAll` releases it through `separate_` and merely clears
  // `controller_`.
  controller_ = separate_;
  record_.controllerCreated = true;
}

// Both ways, as hosts do; connected only when both sides agreed.
void HostedClass::connect() {
  // Both sides are asked even if the first has no connection point, so each one's answer is
  // checked. A point obtained alone is kept and released at teardown.
  componentPoint_ = queryNoted<vst3::IConnectionPoint>(component_, ids_.connectionPoint,
                                                       "queryInterface IConnectionPoint");
  controllerPoint_ = queryNoted<vst3::IConnectionPoint>(
      controller_, ids_.connectionPoint, "controller queryInterface IConnectionPoint");
  if (!componentPoint_ || !controllerPoint_) return;
  tell("connect");
  const tresult there = componentPoint_->connect(controllerPoint_);
  if (there != vst3::kResultOk) note("connect", there);
  tell("controller connect");
  const tresult back = controllerPoint_->connect(componentPoint_);
  if (back != vst3::kResultOk) note("controller connect", back);
  // If one side refused, the record says not connected, and `releaseAll` then makes no disconnect
  // calls.
  record_.connected = there == vst3::kResultOk && back == vst3::kResultOk;
}

// The component's state, handed to the controller as a project's is when
// it opens; what the controller edits meanwhile is recorded by the handler.
void HostedClass::handOverState() {
  // The first reference is ours and is returned at teardown; the module may take others and keep
  // the stream longer.
  state_ = new MemoryStream(host_.kind, settings_.stateLimit);
  tell("getState");
  const tresult answer = component_->getState(state_);
  // Asked before the result is looked at, because a component may ignore the refused write and
  // still answer kResultOk.
  if (state_->refusedWrite()) {
    problem("getState", "wrote more than " + std::to_string(settings_.stateLimit) +
                            " bytes of state; the rest was refused");
  }
  if (answer != vst3::kResultOk) {
    note("getState", answer);
    return;
  }
  record_.stateBytes = static_cast<std::int64_t>(state_->size());
  if (!controller_) return;
  tell("setComponentState");
  // Writing left the position at the end: after 300 bytes of state the controller would read 0
  // without this.
  state_->seek(0, vst3::kSeekSet, nullptr);
  // Switched on for this single call, so that edits made at other times are not taken for edits on
  // load.
  host_.handler.loading(true);
  const tresult handed = controller_->setComponentState(state_);
  host_.handler.loading(false);
  if (handed != vst3::kResultOk) note("setComponentState", handed);
}

// Buses of both media and both directions.
void HostedClass::readBuses() {
  readBusList(vst3::kMediaAudio, vst3::kDirectionInput, record_.audioInputs);
  readBusList(vst3::kMediaAudio, vst3::kDirectionOutput, record_.audioOutputs);
  readBusList(vst3::kMediaEvent, vst3::kDirectionInput, record_.eventInputs);
  readBusList(vst3::kMediaEvent, vst3::kDirectionOutput, record_.eventOutputs);
}

void HostedClass::readBusList(std::int32_t media, std::int32_t direction,
                              std::vector<report::BusRecord>& buses) {
  tell("getBusCount");
  std::int32_t count = component_->getBusCount(media, direction);
  // A claim of -3 is reported as "claims -3 buses; 0 read" and the loop does not run; a claim
  // above the limit is cut to the limit.
  if (count < 0 || count > kMostBuses) {
    problem("getBusCount", "claims " + std::to_string(count) + " buses; " +
                               std::to_string(count < 0 ? 0 : kMostBuses) + " read");
    count = count < 0 ? 0 : kMostBuses;
  }
  for (std::int32_t index = 0; index < count; ++index) {
    tell("getBusInfo");
    // Zeroed first, so a refused call that writes nothing yields a bus without a name or channels.
    vst3::BusInfo info{};
    const tresult answer = component_->getBusInfo(media, direction, index, &info);
    if (answer != vst3::kResultOk) note("getBusInfo", answer);
    report::BusRecord bus;
    bus.name = report::utf8FromUtf16(info.name, 128);
    bus.channels = info.channelCount;
    bus.aux = info.busType == vst3::kBusTypeAux;
    bus.defaultActive = info.flags & vst3::kBusDefaultActive;
    bus.controlVoltage = info.flags & vst3::kBusControlVoltage;
    if (media == vst3::kMediaAudio) readArrangement(direction, index, bus);
    // Added even when its info was refused: the position in the list is the bus index that
    // `activateBuses` passes back and findings name.
    buses.push_back(std::move(bus));
  }
}

void HostedClass::readArrangement(std::int32_t direction, std::int32_t index,
                                  report::BusRecord& bus) {
  tell("getBusArrangement");
  std::uint64_t arrangement = 0;
  const tresult answer = processor_->getBusArrangement(direction, index, &arrangement);
  // One refusal leaves `hasArrangement` false, and that is enough for `arrangeBuses` to skip its
  // offer.
  if (answer != vst3::kResultOk) {
    note("getBusArrangement", answer);
    return;
  }
  bus.hasArrangement = true;
  bus.arrangement = arrangement;
}

// Hosts offer a plug-in the layouts it has; a refusal of its own is one a
// host meets on every track. Not offered when an arrangement is unknown.
void HostedClass::arrangeBuses() {
  std::vector<std::uint64_t> inputs, outputs;
  if (!ownArrangements(record_.audioInputs, inputs) ||
      !ownArrangements(record_.audioOutputs, outputs)) {
    return;
  }
  tell("setBusArrangements");
  const tresult answer = processor_->setBusArrangements(
      inputs.empty() ? nullptr : inputs.data(), static_cast<std::int32_t>(inputs.size()),
      outputs.empty() ? nullptr : outputs.data(), static_cast<std::int32_t>(outputs.size()));
  // Only a finding: the class goes on to set-up, and the buses are not read a second time.
  if (answer != vst3::kResultOk) {
    record_.findings.push_back(
        Finding{"setBusArrangements", codeName(answer), "refused its own bus arrangements"});
  }
}

void HostedClass::activateBuses(std::int32_t media, std::int32_t direction,
                                const std::vector<report::BusRecord>& buses) {
  for (std::size_t index = 0; index < buses.size(); ++index) {
    // Main buses are always turned on, auxiliary ones only if the plug-in marks them active by
    // default. A side-chain without that mark stays off.
    if (buses[index].aux && !buses[index].defaultActive) continue;
    tell("activateBus");
    const tresult answer =
        component_->activateBus(media, direction, static_cast<std::int32_t>(index), 1);
    if (answer != vst3::kResultOk) note("activateBus", answer);
  }
}

// The buses a host turns on, sample sizes and the set-up.
bool HostedClass::setUp() {
  // Activation and set-up are both done while the component is inactive; `activate` follows once
  // they are through.
  activateBuses(vst3::kMediaAudio, vst3::kDirectionInput, record_.audioInputs);
  activateBuses(vst3::kMediaAudio, vst3::kDirectionOutput, record_.audioOutputs);
  activateBuses(vst3::kMediaEvent, vst3::kDirectionInput, record_.eventInputs);
  activateBuses(vst3::kMediaEvent, vst3::kDirectionOutput, record_.eventOutputs);
  tell("canProcessSampleSize 32");
  record_.sample32 = processor_->canProcessSampleSize(vst3::kSample32) == vst3::kResultOk;
  tell("canProcessSampleSize 64");
  record_.sample64 = processor_->canProcessSampleSize(vst3::kSample64) == vst3::kResultOk;
  // Doubles are used only if they are all the plug-in accepts. With both sizes, or with neither,
  // the block runs in floats. The same choice must govern the set-up, the block and the reading of
  // the output.
  wide_ = record_.sample64 && !record_.sample32;
  vst3::ProcessSetup setup{};
  setup.processMode = 0;
  setup.symbolicSampleSize = wide_ ? vst3::kSample64 : vst3::kSample32;
  setup.maxSamplesPerBlock = kBlockFrames;
  setup.sampleRate = kSampleRate;
  tell("setupProcessing");
  const tresult answer = processor_->setupProcessing(&setup);
  if (answer != vst3::kResultOk) return fail("setupProcessing", answer);
  return true;
}

// Latency and tail are read once active: a plug-in may settle them then.
bool HostedClass::activate() {
  tell("setActive");
  const tresult answer = component_->setActive(1);
  if (answer != vst3::kResultOk) return fail("setActive", answer);
  active_ = true;
  // Noted before the latency is read. Requests up to here are answered by the reading below, while
  // one made during the reading raises the count and leads to another.
  latencyRequestsRead_ = host_.handler.requests().latencyRequests;
  tell("getLatencySamples");
  record_.latency = processor_->getLatencySamples();
  tell("getTailSamples");
  record_.tail = processor_->getTailSamples();
  record_.activated = true;
  return true;
}

// The buffers are sized from what the module claims, so the claim is
// bounded before anything is allocated.
bool HostedClass::channelCountsFit(const std::vector<report::BusRecord>& buses) {
  // Wide enough that adding many 32-bit claims cannot overflow before the comparison.
  std::int64_t total = 0;
  for (const report::BusRecord& bus : buses) {
    // Refused one by one, as a negative claim could otherwise hide a large one in the sum: -100
    // and 150 would look like 50.
    if (bus.channels < 0) {
      problem("getBusInfo",
              "a bus claims " + std::to_string(bus.channels) + " channels; the block was not run");
      return false;
    }
    total += bus.channels;
  }
  if (total <= kMostChannels) return true;
  problem("getBusInfo",
          "the buses claim " + std::to_string(total) + " channels; the block was not run");
  return false;
}

// Expects an activated class. The start and stop calls are made even if the channel claims keep
// the block from running, and a refusal of either is a finding, not a failure.
void HostedClass::processSilence() {
  tell("setProcessing");
  const tresult started = processor_->setProcessing(1);
  // Many plug-ins have nothing to start and say so.
  if (started != vst3::kResultOk && started != codes_.notImplemented) {
    note("setProcessing", started);
  }
  // Each direction is measured against the limit by itself, and the outputs are not looked at once
  // the inputs are refused.
  if (channelCountsFit(record_.audioInputs) && channelCountsFit(record_.audioOutputs)) {
    runBlock();
  }
  tell("setProcessing false");
  const tresult stopped = processor_->setProcessing(0);
  if (stopped != vst3::kResultOk && stopped != codes_.notImplemented) {
    note("setProcessing false", stopped);
  }
  // Still active at this point: the latency is read before the caller deactivates the class.
  rereadLatencyIfAsked();
}

// One block of silence, no events, the transport stopped.
void HostedClass::runBlock() {
  // Buffers, transport and block data live on this stack frame, so they last through `process` and
  // the check of its output.
  BlockBuffers inputs, outputs;
  inputs.build(record_.audioInputs);
  outputs.build(record_.audioOutputs);
  vst3::ProcessContext transport;
  vst3::ProcessData data{};
  // The input list is shared with other users of the host objects, and `handHostObjects` does not
  // clear it.
  host_.inputEvents.clear();
  handHostObjects(data, transport, host_, kSampleRate);
  data.processMode = 0;
  data.symbolicSampleSize = wide_ ? vst3::kSample64 : vst3::kSample32;
  data.numSamples = kBlockFrames;
  data.numInputs = static_cast<std::int32_t>(inputs.buses.size());
  data.numOutputs = static_cast<std::int32_t>(outputs.buses.size());
  data.inputs = inputs.buses.empty() ? nullptr : inputs.buses.data();
  data.outputs = outputs.buses.empty() ? nullptr : outputs.buses.data();
  tell("process");
  const tresult answer = processor_->process(&data);
  if (answer != vst3::kResultOk) note("process", answer);
  // Checked even after a refusal, since the buffers may have been written all the same. A channel
  // left untouched still holds zeros and passes.
  checkOutput(outputs.pointers);
}

// Silence in must not give NaN or infinity out: the first such sample is
// told, by bus and channel.
void HostedClass::checkOutput(const std::vector<std::vector<void*>>& outputs) {
  for (std::size_t bus = 0; bus < outputs.size(); ++bus) {
    for (std::size_t channel = 0; channel < outputs[bus].size(); ++channel) {
      if (channelIsFinite(outputs[bus][channel])) continue;
      problem("process", "output bus " + std::to_string(bus) + " channel " +
                             std::to_string(channel) + " holds NaN or infinity after silence in");
      // One finding is enough: a plug-in that fails on one channel often fails on the rest, and
      // the list would only repeat it.
      return;
    }
  }
}

bool HostedClass::channelIsFinite(const void* channel) const {
  for (std::int32_t i = 0; i < kBlockFrames; ++i) {
    // Must read the size that was set up: two floats taken as one double would give an unrelated
    // value. Widening a float keeps NaN and infinity as they are.
    const double sample =
        wide_ ? static_cast<const double*>(channel)[i] : static_cast<const float*>(channel)[i];
    if (!std::isfinite(sample)) return false;
  }
  return true;
}

// A host asked for a latency restart reads the latency again; the record
// keeps the last value read.
void HostedClass::rereadLatencyIfAsked() {
  const std::int32_t asked = host_.handler.requests().latencyRequests;
  // Counts are compared because the handler's total never falls within a class. If it stood at 1
  // on activation and is 3 now, two requests came in between, and one new reading answers both.
  if (asked == latencyRequestsRead_) return;
  latencyRequestsRead_ = asked;
  tell("getLatencySamples");
  record_.latency = processor_->getLatencySamples();
}

void HostedClass::deactivate() {
  tell("setActive false");
  const tresult answer = component_->setActive(0);
  if (answer != vst3::kResultOk) note("setActive false", answer);
  // Cleared even after a refusal, so `releaseAll` does not send the same call again.
  active_ = false;
}

void HostedClass::readControllerFacts() {
  // A class without a controller is no failure; its parameter, unit and editor facts just stay at
  // their defaults.
  if (!controller_) return;
  readParameters();
  readMidiMapping();
  readUnits();
  readEditor();
}

// Parameters: the count as told, the first kMostParameters read.
void HostedClass::readParameters() {
  tell("getParameterCount");
  const std::int32_t count = controller_->getParameterCount();
  record_.parameterCount = count;
  if (count < 0) problem("getParameterCount", "claims " + std::to_string(count) + " parameters");
  // The loop bound is limited separately, so the record keeps the claim as told, even a negative
  // one.
  const std::int32_t read = count < 0 ? 0 : (count < kMostParameters ? count : kMostParameters);
  std::int32_t failures = 0;
  tresult firstFailure = vst3::kResultOk;
  for (std::int32_t index = 0; index < read; ++index) {
    tell("getParameterInfo " + std::to_string(index));
    vst3::ParameterInfo info{};
    const tresult answer = controller_->getParameterInfo(index, &info);
    if (answer != vst3::kResultOk) {
      // Refusals are gathered into one finding with the first code. If parameters 3 and 7 of 40
      // refuse, it carries the code of 3 and reads "2 of 40 parameters could not be read".
      if (failures++ == 0) firstFailure = answer;
      continue;
    }
    report::ParameterRecord parameter;
    parameter.id = info.id;
    parameter.title = report::utf8FromUtf16(info.title, 128);
    parameter.shortTitle = report::utf8FromUtf16(info.shortTitle, 128);
    parameter.units = report::utf8FromUtf16(info.units, 128);
    parameter.stepCount = info.stepCount;
    parameter.defaultNormalized = info.defaultNormalizedValue;
    parameter.unitId = info.unitId;
    parameter.flags = info.flags;
    // Counts among the parameters actually read, so it can be lower than the plug-in's own total.
    if (!(info.flags & kParameterHidden)) ++record_.visibleParameters;
    readPlainValues(parameter);
    record_.parameters.push_back(std::move(parameter));
  }
  if (failures) {
    record_.findings.push_back(Finding{"getParameterInfo", codeName(firstFailure),
                                       std::to_string(failures) + " of " + std::to_string(read) +
                                           " parameters could not be read"});
  }
}

// The range and default a host shows, in the parameter's own units.
void HostedClass::readPlainValues(report::ParameterRecord& parameter) {
  // One step for the four calls (getParamStringByValue is told under it): a
  // class of 10,000 parameters costs two steps each, not five.
  tell("normalizedParamToPlain " + std::to_string(parameter.id));
  // The ends of the normalised range, 0 and 1, are converted by the controller itself. The
  // parameter is addressed by its ID, which need not equal its index.
  parameter.minPlain = controller_->normalizedParamToPlain(parameter.id, 0);
  parameter.maxPlain = controller_->normalizedParamToPlain(parameter.id, 1);
  parameter.defaultPlain =
      controller_->normalizedParamToPlain(parameter.id, parameter.defaultNormalized);
  vst3::char16 text[128] = {};
  // If the controller gives no text, `hasDefaultText` stays false, which keeps that apart from an
  // empty text.
  if (controller_->getParamStringByValue(parameter.id, parameter.defaultNormalized, text) ==
      vst3::kResultOk) {
    parameter.hasDefaultText = true;
    parameter.defaultText = report::utf8FromUtf16(text, 128);
  }
}

// How many MIDI controllers (and aftertouch, pitch bend) of each event
// input's 16 channels are assigned to a parameter.
void HostedClass::readMidiMapping() {
  // Asked with the plain query: lacking this interface is ordinary and leaves no trace in the
  // findings.
  auto* mapping = query<vst3::IMidiMapping>(controller_, ids_.midiMapping,
                                            "controller queryInterface IMidiMapping");
  if (!mapping) return;
  const std::size_t buses = record_.eventInputs.size();
  const std::int32_t asked =
      buses < kMostMidiMappingBuses ? static_cast<std::int32_t>(buses) : kMostMidiMappingBuses;
  // Announced once for the whole loop, which makes 16 x 130 = 2,080 calls for one event bus.
  tell("getMidiControllerAssignment");
  std::int32_t assigned = 0;
  for (std::int32_t bus = 0; bus < asked; ++bus) {
    for (std::int16_t channel = 0; channel < 16; ++channel) {
      for (std::int16_t controller = 0; controller <= 129; ++controller) {
        std::uint32_t id = 0;
        if (mapping->getMidiControllerAssignment(bus, channel, controller, &id) ==
            vst3::kResultOk) {
          ++assigned;
        }
      }
    }
  }
  record_.midiMappings = assigned;
  releaseHeld(mapping, "controller release IMidiMapping");
}

// Units and program lists with their programs' names.
void HostedClass::readUnits() {
  auto* units =
      query<vst3::IUnitInfo>(controller_, ids_.unitInfo, "controller queryInterface IUnitInfo");
  if (!units) return;
  record_.hasUnitInfo = true;
  tell("getUnitCount");
  const std::int32_t unitCount = units->getUnitCount();
  // An excessive claim is reported and then cut by the loop's second condition; a negative one is
  // reported and the loop never starts.
  if (unitCount < 0 || unitCount > kMostUnits) {
    problem("getUnitCount", "claims " + std::to_string(unitCount) + " units; " +
                                std::to_string(unitCount < 0 ? 0 : kMostUnits) + " read");
  }
  for (std::int32_t index = 0; index < unitCount && index < kMostUnits; ++index) {
    tell("getUnitInfo " + std::to_string(index));
    vst3::UnitInfo info{};
    const tresult answer = units->getUnitInfo(index, &info);
    if (answer != vst3::kResultOk) {
      note("getUnitInfo", answer);
      // A unit that refuses is left out, so positions in the record can differ from the plug-in's
      // indices; the unit's own ID identifies it.
      continue;
    }
    record_.units.push_back(report::UnitRecord{
        info.id, info.parentUnitId, report::utf8FromUtf16(info.name, 128), info.programListId});
  }
  tell("getProgramListCount");
  const std::int32_t listCount = units->getProgramListCount();
  if (listCount < 0 || listCount > kMostProgramLists) {
    problem("getProgramListCount", "claims " + std::to_string(listCount) + " program lists; " +
                                       std::to_string(listCount < 0 ? 0 : kMostProgramLists) +
                                       " read");
  }
  for (std::int32_t index = 0; index < listCount && index < kMostProgramLists; ++index) {
    readProgramList(units, index);
  }
  // The interface was borrowed for this reading alone, so it goes back here and not at teardown.
  releaseHeld(units, "controller release IUnitInfo");
}

void HostedClass::readProgramList(vst3::IUnitInfo* units, std::int32_t index) {
  tell("getProgramListInfo " + std::to_string(index));
  vst3::ProgramListInfo info{};
  const tresult answer = units->getProgramListInfo(index, &info);
  if (answer != vst3::kResultOk) {
    note("getProgramListInfo", answer);
    return;
  }
  report::ProgramListRecord list;
  list.id = info.id;
  list.name = report::utf8FromUtf16(info.name, 128);
  // The claim as told; the number of names read may be smaller.
  list.programCount = info.programCount;
  if (info.programCount < 0 || info.programCount > kMostProgramNames) {
    problem("getProgramListInfo",
            "list " + std::to_string(info.id) + " claims " + std::to_string(info.programCount) +
                " programs; " + std::to_string(info.programCount < 0 ? 0 : kMostProgramNames) +
                " names read");
  }
  // The names already read from earlier lists count against a common limit. If those lists gave
  // 300, this one starts at 300, so many lists of moderate size cannot add up without bound.
  std::size_t named = 0;
  for (const report::ProgramListRecord& earlier : record_.programLists) {
    named += earlier.programs.size();
  }
  for (std::int32_t program = 0;
       program < info.programCount && program < kMostProgramNames && named < kMostProgramNamesInAll;
       ++program, ++named) {
    tell("getProgramName " + std::to_string(program));
    vst3::char16 name[128] = {};
    // The answer is not examined. The buffer starts zeroed, so a program that writes no name is
    // kept as an empty one and the later names stay at their program numbers.
    units->getProgramName(info.id, program, name);
    list.programs.push_back(report::utf8FromUtf16(name, 128));
  }
  record_.programLists.push_back(std::move(list));
}

// Whether there is an editor, and what it says of itself; the view is never
// attached, so no window opens.
void HostedClass::readEditor() {
  tell("createView");
  vst3::IPlugView* view = controller_->createView("editor");
  // Having no view is a valid answer, not a finding.
  record_.editor = view != nullptr;
  if (!view) return;
  readView(view);
  tell("view release");
  // The view came with a reference for us, returned as soon as the questions are done.
  view->release();
}

void HostedClass::readView(vst3::IPlugView* view) {
  report::EditorRecord& editor = record_.editorView;
  // The window type of the module's own platform.
  editor.platformType = settings_.layout == report::IdLayout::com ? "HWND" : "X11EmbedWindowID";
  tell("view isPlatformTypeSupported");
  // The result is recorded only; the size and resize questions are asked either way.
  editor.platformSupported =
      view->isPlatformTypeSupported(editor.platformType.c_str()) == vst3::kResultOk;
  tell("view getSize");
  vst3::ViewRect size{};
  if (view->getSize(&size) == vst3::kResultOk) {
    editor.hasSize = true;
    // The rectangle is given by its edges: left 10 and right 810 make a width of 800.
    editor.width = size.right - size.left;
    editor.height = size.bottom - size.top;
  }
  tell("view canResize");
  editor.canResize = view->canResize() == vst3::kResultOk;
}

void HostedClass::takeRequests() {
  // A copy from the handler, so moving the lists out takes nothing from it. Requests that arrive
  // after this call, during teardown for instance, do not reach the record.
  HandlerRequests requests = host_.handler.requests();
  record_.restartRequests = std::move(requests.restarts);
  record_.editsOnLoad = std::move(requests.editsOnLoad);
}

void HostedClass::tearDown() {
  // Belongs after a walk that did not throw. An exception here ends the remaining releases, and
  // the last announced step names the call it came from.
  try {
    releaseAll();
  } catch (...) {
    record_.teardownCall = lastCall_;
    record_.teardownCode = "exception";
  }
  // The state stream is ours: our reference goes whatever the module threw.
  if (state_) state_->release();
  state_ = nullptr;
}

// Disconnected, both terminated, then both released, the component last.
void HostedClass::releaseAll() {
  // The peers must still exist for each other while they are parted, so this comes before anything
  // is released or terminated.
  if (componentPoint_ && controllerPoint_ && record_.connected) {
    tell("disconnect");
    componentPoint_->disconnect(controllerPoint_);
    tell("controller disconnect");
    controllerPoint_->disconnect(componentPoint_);
  }
  releaseHeld(componentPoint_, "release IConnectionPoint");
  releaseHeld(controllerPoint_, "controller release IConnectionPoint");
  if (separate_) {
    tell("controller terminate");
    separate_->terminate();
  }
  if (state_) state_->release();
  state_ = nullptr;
  // For a class still active at teardown; after `deactivate` the flag is false and the call is
  // skipped.
  if (component_ && active_) {
    tell("setActive false");
    component_->setActive(0);
    active_ = false;
  }
  if (component_ && initialized_) {
    tell("terminate");
    component_->terminate();
  }
  // A separate controller is released through the pointer that owns its reference; otherwise
  // `controller_` holds the reference from the component's own query. Releasing both names would
  // give back one reference twice.
  if (separate_) {
    releaseHeld(separate_, "controller release");
  } else {
    releaseHeld(controller_, "release IEditController");
  }
  // In the separate case this still points at the controller just released.
  controller_ = nullptr;
  releaseHeld(processor_, "release IAudioProcessor");
  releaseHeld(component_, "release");
}

template <typename Interface>
void HostedClass::releaseHeld(Interface*& object, const char* call) {
  // Null means never obtained or already returned, so teardown can name all members without
  // knowing how far the class came. The pointer is taken by reference so that it is cleared in the
  // caller.
  if (!object) return;
  tell(call);
  object->release();
  object = nullptr;
}

}  // namespace scan
