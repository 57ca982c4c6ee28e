/*
 * Drives one plug-in object through its life for the checks: create, start, process, stop and
 * teardown, with each step announced before the module is called. Flags and pointers record how
 * far an instance got, so that stop and the destructor undo just that much. SharedInstance keeps
 * one instance between requests and restarts it when the rate, block size or sample width changes.
 * Calls that answer with a failure leave a text in failure_, while exceptions pass through to the
 * caller.
 */
#include "scan/check/check_instance.h"

#include <exception>

namespace scan {

// Comes before the call it names, so the last step told is the call under way. With check
// "latency", case "48k" and call "setActive" the step reads "latency [48k]: setActive"; an empty
// case drops the brackets. reclaimFaults runs even when there is no tell.
void CheckContext::tell(const char* call) const {
  if (settings->reclaimFaults) settings->reclaimFaults();
  if (!settings->tell) return;
  // Short enough for the step area: "processing [96k 64b inpl impulse b1024]".
  std::string step = check;
  if (!caseName.empty()) step += " [" + caseName + "]";
  step += ": ";
  step += call;
  settings->tell(instanceStepRecord(facts->classIndex, step.c_str()));
}

std::vector<std::int32_t> channelsOf(const std::vector<report::BusRecord>& buses) {
  std::vector<std::int32_t> channels;
  for (const report::BusRecord& bus : buses) channels.push_back(bus.channels);
  return channels;
}

std::vector<std::uint64_t> arrangementsOf(const std::vector<report::BusRecord>& buses) {
  std::vector<std::uint64_t> arrangements;
  for (const report::BusRecord& bus : buses) arrangements.push_back(bus.arrangement);
  return arrangements;
}

// The result is false in every case, so a caller can record the failure and leave in one
// statement.
bool CheckedInstance::fail(const std::string& call, vst3::tresult code) {
  failure_ = call + " " + context_.codeName(code);
  return false;
}

bool CheckedInstance::create() {
  const InterfaceIds& ids = context_.host().kind.ids;
  context_.tell("createInstance");
  void* object = nullptr;
  const vst3::tresult created = context_.factory->createInstance(
      reinterpret_cast<const char*>(context_.facts->cid),
      reinterpret_cast<const char*>(ids.component.data()), &object);
  if (created != vst3::kResultOk) return fail("createInstance", created);
  if (!object) {
    failure_ = "createInstance gave no object";
    return false;
  }
  // Kept before initialize is tried: if that fails, the teardown still releases the object but
  // skips terminate, as initialized_ is false.
  component_ = static_cast<vst3::IComponent*>(object);
  context_.tell("initialize");
  const vst3::tresult initialized = component_->initialize(&context_.host().application);
  if (initialized != vst3::kResultOk) return fail("initialize", initialized);
  initialized_ = true;
  context_.tell("queryInterface IAudioProcessor");
  // The variable still holds the component; without the reset, a query that reports success but
  // writes nothing would pass the null test below.
  object = nullptr;
  const vst3::tresult queried = component_->queryInterface(ids.audioProcessor.data(), &object);
  if (queried != vst3::kResultOk || !object) return fail("queryInterface IAudioProcessor", queried);
  processor_ = static_cast<vst3::IAudioProcessor*>(object);
  handOverHandler();
  return true;
}

// A component that is its own controller is handed our handler, as hosts
// hand it before anything else: such a plug-in may ask for a restart from
// setActive. A separate controller is another instance, which the checks
// that process do without (its component never sees our handler).
void CheckedInstance::handOverHandler() {
  void* object = nullptr;
  context_.tell("queryInterface IEditController");
  const InterfaceIds& ids = context_.host().kind.ids;
  // Having no controller here is no failure: controller_ stays null and create still succeeds.
  if (component_->queryInterface(ids.editController.data(), &object) != vst3::kResultOk ||
      !object) {
    return;
  }
  controller_ = static_cast<vst3::IEditController*>(object);
  context_.tell("setComponentHandler");
  controller_->setComponentHandler(&context_.host().handler);
}

// What the plug-in answers is the buses check's to judge; a run goes on.
void CheckedInstance::setOwnArrangements() {
  // The call below takes the arrangements of all audio buses together, so a single bus without one
  // calls it off. A class with no audio buses passes the loop and is still called, with null
  // arrays and zero counts.
  for (const auto* buses : {&context_.facts->audioInputs, &context_.facts->audioOutputs}) {
    for (const report::BusRecord& bus : *buses) {
      if (!bus.hasArrangement) return;  // none to give back
    }
  }
  std::vector<std::uint64_t> inputs = arrangementsOf(context_.facts->audioInputs);
  std::vector<std::uint64_t> outputs = arrangementsOf(context_.facts->audioOutputs);
  context_.tell("setBusArrangements");
  processor_->setBusArrangements(
      inputs.empty() ? nullptr : inputs.data(), static_cast<std::int32_t>(inputs.size()),
      outputs.empty() ? nullptr : outputs.data(), static_cast<std::int32_t>(outputs.size()));
}

// Needs a created instance that is not active. Buses and setup come before setActive because VST3
// expects both to be settled while the component is inactive. After a failure active_ is still
// false, so stop has nothing to undo.
bool CheckedInstance::start(double rate, std::int32_t maxFrames, bool wide) {
  rate_ = rate;
  setOwnArrangements();
  auto activate = [this](std::int32_t media, std::int32_t direction,
                         const std::vector<report::BusRecord>& buses) {
    for (std::size_t index = 0; index < buses.size(); ++index) {
      // An auxiliary bus that is off by default stays off; main buses are activated whatever their
      // default.
      if (buses[index].aux && !buses[index].defaultActive) continue;
      context_.tell("activateBus");
      component_->activateBus(media, direction, static_cast<std::int32_t>(index), 1);
    }
  };
  activate(vst3::kMediaAudio, vst3::kDirectionInput, context_.facts->audioInputs);
  activate(vst3::kMediaAudio, vst3::kDirectionOutput, context_.facts->audioOutputs);
  activate(vst3::kMediaEvent, vst3::kDirectionInput, context_.facts->eventInputs);
  activate(vst3::kMediaEvent, vst3::kDirectionOutput, context_.facts->eventOutputs);
  vst3::ProcessSetup setup{};
  setup.symbolicSampleSize = wide ? vst3::kSample64 : vst3::kSample32;
  setup.maxSamplesPerBlock = maxFrames;
  setup.sampleRate = rate;
  context_.tell("setupProcessing");
  const vst3::tresult answer = processor_->setupProcessing(&setup);
  if (answer != vst3::kResultOk) return fail("setupProcessing", answer);
  context_.tell("setActive");
  const vst3::tresult activated = component_->setActive(1);
  if (activated != vst3::kResultOk) return fail("setActive", activated);
  active_ = true;
  context_.tell("setProcessing");
  processor_->setProcessing(1);  // many plug-ins have nothing to start and say so
  processing_ = true;
  return true;
}

// Undoes start in reverse order. Each flag is cleared once its call returns, so a second stop does
// nothing.
void CheckedInstance::stop() {
  if (processing_) {
    context_.tell("setProcessing false");
    processor_->setProcessing(0);
    processing_ = false;
  }
  if (active_) {
    context_.tell("setActive false");
    component_->setActive(0);
    active_ = false;
  }
}

vst3::tresult CheckedInstance::process(ProcessBuffers& buffers, std::int32_t frames,
                                       bool withEvents) {
  HostObjects& host = context_.host();
  vst3::ProcessContext transport;
  vst3::ProcessData data{};
  buffers.setUp(data, frames);
  // Events queued by the caller reach the module only when withEvents is set. The queue is emptied
  // again after the call, so they are not replayed in the next block.
  if (!withEvents) host.inputEvents.clear();
  handHostObjects(data, transport, host, rate_);
  context_.tell("process");
  const vst3::tresult answer = processor_->process(&data);
  host.inputEvents.clear();
  return answer;
}

std::uint32_t CheckedInstance::latency() {
  context_.tell("getLatencySamples");
  return processor_->getLatencySamples();
}

std::uint32_t CheckedInstance::tail() {
  context_.tell("getTailSamples");
  return processor_->getTailSamples();
}

// Forgets the objects without releasing them. The destructor's teardown then finds null pointers
// and cleared flags and makes no call into the module.
void CheckedInstance::abandon() {
  component_ = nullptr;
  processor_ = nullptr;
  controller_ = nullptr;
  initialized_ = active_ = processing_ = false;
}

CheckedInstance::~CheckedInstance() {
  if (std::uncaught_exceptions() > 0) return;  // the module threw: left as it is
  // A teardown that throws is the deep part's to report; here it only ends
  // the teardown.
  try {
    tearDown();
  } catch (...) {
  }
}

// Runs once, from the destructor, since the pointers are not cleared. The processor and controller
// references go first, then terminate, and the component's own reference last.
void CheckedInstance::tearDown() {
  context_.caseName = "end";
  stop();
  if (controller_) {
    context_.tell("release IEditController");
    controller_->release();
  }
  if (processor_) {
    context_.tell("release IAudioProcessor");
    processor_->release();
  }
  if (!component_) return;
  if (initialized_) {
    context_.tell("terminate");
    component_->terminate();
  }
  context_.tell("release");
  component_->release();
}

// Gives a running instance with exactly this setup, or null with failure_ set. If it runs at 48000
// with 512 frames, the same request returns it untouched, while 1024 frames stops and starts the
// same object. The pointer stays owned here and dies with a failed start or abandon.
CheckedInstance* SharedInstance::at(CheckContext& context, double rate, std::int32_t maxFrames,
                                    bool wide) {
  if (instance_ && instance_->running() && instance_->rate() == rate && maxFrames_ == maxFrames &&
      wide_ == wide) {
    return instance_.get();
  }
  if (instance_) {
    instance_->stop();
  } else {
    instance_ = std::make_unique<CheckedInstance>(context);
    if (!instance_->create()) {
      failure_ = instance_->failure();
      instance_.reset();
      return nullptr;
    }
  }
  if (!instance_->start(rate, maxFrames, wide)) {
    // Copied first, because the reset destroys the instance that holds the text.
    failure_ = instance_->failure();
    instance_.reset();
    return nullptr;
  }
  maxFrames_ = maxFrames;
  wide_ = wide;
  return instance_.get();
}

void SharedInstance::abandon() {
  // Must precede the reset: inside a catch block no exception counts as uncaught any more, so the
  // destructor would otherwise run the full teardown.
  if (instance_) instance_->abandon();
  instance_.reset();
}

}  // namespace scan
