// An in-process plug-in for the deep scan's unit tests: a factory whose
// component (and, unless single, separate controller) note every call and
// answer as configured.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "scan/deep/host_objects.h"
#include "scan/deep/vst3_instance.h"
#include "scan/interrogate.h"

namespace testing_support {

using vst3::tresult;

// What the fake answers; every call not listed answers kResultOk.
struct Script {
  // Interface IDs are built in this layout before they are compared, so a query built in another
  // layout finds no match.
  report::IdLayout layout = report::IdLayout::nonCom;
  // The component's calls go by their bare names, while a controller's initialize and connect
  // carry its own name in front, as in "controller.initialize". setComponentState and
  // getParameterInfo are bare although a controller answers them.
  std::map<std::string, tresult> answers;  // by call name, e.g. "initialize"
  // Concerns the component only: its creation reports kResultOk but leaves the pointer null.
  bool createGivesNull = false;
  bool offersProcessor = true;
  bool processorGivesNull = false;  // the query says kResultOk and gives nothing
  std::string throwsIn;             // a teardown call that throws, e.g. "terminate"
  // When set, the component itself offers IEditController and names no controller class, so
  // nothing leads a caller to the separate controller.
  bool single = false;
  // Channel counts, where 0 removes the bus altogether. eventIn is only tested for being non-zero.
  std::int32_t audioIn = 2, audioOut = 2, auxIn = 0, eventIn = 0;
  bool sample32 = true, sample64 = false;
  // The count a controller claims and the number of parameters it can describe. With 5 told and 2
  // real, indexes 2 to 4 get the scripted getParameterInfo answer and an untouched record.
  std::int32_t toldParameters = 2, realParameters = 2;
  float outputValue = 0;  // written to every output sample
  bool view = false;
  // How many bytes getState writes; it becomes a vector's size, so it must not be negative.
  std::int32_t stateBytes = 4;
  bool arrangementUnknown = false;      // getBusArrangement refuses
  std::int32_t restartInSetActive = 0;  // flags asked for in setActive(true)
  std::int32_t restartInProcess = 0;    // flags asked for in process
  std::uint32_t latencyOnRestart = 0;   // the latency once a restart was asked
  bool editsOnLoad = false;             // setComponentState edits parameter 9 (and 9 again, and 10)

  // Callers note the call before coming here, so the journal holds even a call that throws. The
  // whole name must match: "terminate" is the component's, "controller.terminate" the separate
  // controller's.
  void mayThrow(const std::string& call) const {
    if (call == throwsIn) throw std::runtime_error(call);
  }
  tresult answer(const std::string& call) const {
    const auto found = answers.find(call);
    return found == answers.end() ? vst3::kResultOk : found->second;
  }
};

inline bool sameIid(const unsigned char* iid, const vst3::InterfaceWords& words,
                    report::IdLayout layout) {
  const scan::Id id = scan::makeInterfaceId(words.w1, words.w2, words.w3, words.w4, layout);
  return std::memcmp(iid, id.data(), 16) == 0;
}

// One journal is shared by the factory, the component, both controllers and their views, so its
// list gives the order of calls across objects.
struct Journal {
  std::vector<std::string> calls;
  void note(const std::string& call) { calls.push_back(call); }
};

// Notes the calls about platform, attachment, size, resizing and release; the rest are answered
// without a trace. It is a member of its controller, so release frees nothing.
class FakeView : public vst3::IPlugView {
 public:
  explicit FakeView(Journal& journal) : journal_(journal) {}
  tresult queryInterface(const unsigned char*, void**) override { return -1; }
  std::uint32_t addRef() override { return 2; }
  std::uint32_t release() override {
    journal_.note("view.release");
    return 0;
  }
  tresult isPlatformTypeSupported(const char* type) override {
    journal_.note(std::string("view.isPlatformTypeSupported ") + type);
    return vst3::kResultOk;
  }
  tresult attached(void*, const char*) override {
    journal_.note("view.attached");
    return vst3::kResultOk;
  }
  tresult removed() override { return vst3::kResultOk; }
  tresult onWheel(float) override { return vst3::kResultOk; }
  tresult onKeyDown(vst3::char16, std::int16_t, std::int16_t) override { return vst3::kResultOk; }
  tresult onKeyUp(vst3::char16, std::int16_t, std::int16_t) override { return vst3::kResultOk; }
  tresult getSize(vst3::ViewRect* size) override {
    journal_.note("view.getSize");
    *size = vst3::ViewRect{0, 0, 640, 480};
    return vst3::kResultOk;
  }
  tresult onSize(vst3::ViewRect*) override { return vst3::kResultOk; }
  tresult onFocus(vst3::bool8) override { return vst3::kResultOk; }
  tresult setFrame(vst3::IPlugFrame*) override { return vst3::kResultOk; }
  tresult canResize() override {
    journal_.note("view.canResize");
    return vst3::kResultFalse;
  }
  tresult checkSizeConstraint(vst3::ViewRect*) override { return vst3::kResultOk; }

 private:
  Journal& journal_;
};

// Serves twice in FakeInstanceFactory, as the separate controller and as the component's own
// controller face. The name given as who tells the two apart, both in the journal and in the
// script's answers.
class FakeController : public vst3::IEditController, public vst3::IConnectionPoint {
 public:
  FakeController(const Script& script, Journal& journal, const char* who)
      : script_(script), journal_(journal), who_(who), view_(journal) {}
  void note(const std::string& call) { journal_.note(who_ + "." + call); }

  tresult queryInterface(const unsigned char* iid, void** object) override {
    // The cast matters because IConnectionPoint is the second base: a void pointer made straight
    // from this would point at the first base, and calls through it would reach the wrong
    // functions.
    if (sameIid(iid, vst3::kConnectionPointWords, script_.layout)) {
      note("queryInterface IConnectionPoint");
      *object = static_cast<vst3::IConnectionPoint*>(this);
      return vst3::kResultOk;
    }
    *object = nullptr;
    return -1;
  }
  std::uint32_t addRef() override { return 2; }
  std::uint32_t release() override {
    note("release");
    return 0;
  }
  tresult initialize(vst3::FUnknown*) override {
    note("initialize");
    return script_.answer(who_ + ".initialize");
  }
  tresult terminate() override {
    note("terminate");
    script_.mayThrow(who_ + ".terminate");
    return vst3::kResultOk;
  }
  tresult setComponentState(vst3::IBStream* state) override {
    // Reads at most 8 bytes and notes how many arrived, so a longer state is still noted as 8 at
    // most.
    char bytes[8] = {};
    std::int32_t done = 0;
    state->read(bytes, sizeof bytes, &done);
    note("setComponentState " + std::to_string(done));
    // Makes three calls that name two distinct parameters, 9 both through performEdit and through
    // beginEdit. The handler must have been set earlier, or no edit is made.
    if (script_.editsOnLoad && handler) {
      handler->performEdit(9, 0.1);
      handler->beginEdit(9);
      handler->performEdit(10, 0.2);
    }
    return script_.answer("setComponentState");
  }
  tresult setState(vst3::IBStream*) override { return vst3::kResultOk; }
  tresult getState(vst3::IBStream*) override { return vst3::kResultOk; }
  std::int32_t getParameterCount() override {
    note("getParameterCount");
    return script_.toldParameters;
  }
  tresult getParameterInfo(std::int32_t index, vst3::ParameterInfo* info) override {
    // Counted instead of noted, so reading a long parameter list does not fill the journal.
    ++parameterCalls;
    if (index >= script_.realParameters) return script_.answer("getParameterInfo");
    // Index 0 gives ID 7, title P0 and flags 1; index 1 gives ID 8, title P1 and flags 2. IDs
    // differ from indexes, so mixing them up shows. No terminator is written after the title's two
    // characters, so the caller must pass a zeroed record.
    info->id = 7 + static_cast<std::uint32_t>(index);
    info->title[0] = u'P';
    info->title[1] = static_cast<char16_t>(u'0' + index % 10);
    info->flags = index % 2 ? 2 : 1;
    info->defaultNormalizedValue = 0.5;
    return vst3::kResultOk;
  }
  tresult getParamStringByValue(std::uint32_t, double, vst3::char16*) override { return 1; }
  tresult getParamValueByString(std::uint32_t, vst3::char16*, double*) override { return 1; }
  double normalizedParamToPlain(std::uint32_t, double v) override { return v; }
  double plainParamToNormalized(std::uint32_t, double v) override { return v; }
  double getParamNormalized(std::uint32_t) override { return 0; }
  tresult setParamNormalized(std::uint32_t, double) override { return vst3::kResultOk; }
  tresult setComponentHandler(vst3::IComponentHandler* given) override {
    note("setComponentHandler");
    // Kept without taking a reference, so the handler has to outlive every later use. It must not
    // be null, as it is called at once.
    handler = given;
    // An edit outside the state's hand-over is none of editsOnLoad's.
    handler->performEdit(1, 0.5);
    return vst3::kResultOk;
  }
  vst3::IPlugView* createView(const char* name) override {
    note(std::string("createView ") + name);
    // Hands out the same member each time, so successive views share one object.
    return script_.view ? &view_ : nullptr;
  }
  tresult connect(vst3::IConnectionPoint*) override {
    note("connect");
    return script_.answer(who_ + ".connect");
  }
  tresult disconnect(vst3::IConnectionPoint*) override {
    note("disconnect");
    return vst3::kResultOk;
  }
  tresult notify(vst3::IMessage*) override { return vst3::kResultOk; }

  std::int32_t parameterCalls = 0;
  // Public because FakeComponent sends its restart requests through it.
  vst3::IComponentHandler* handler = nullptr;

 protected:
  // Held by reference, so a change to the script after construction affects the next call.
  const Script& script_;
  Journal& journal_;
  std::string who_;
  FakeView view_;
};

// Plays component and processor in one object and consults the script at each call. The controller
// it is given supplies its connection point in either form, and its edit controller only when the
// script says single.
class FakeComponent : public vst3::IComponent, public vst3::IAudioProcessor {
 public:
  FakeComponent(const Script& script, Journal& journal, FakeController& controller)
      : script_(script), journal_(journal), controller_(controller) {}
  void note(const std::string& call) { journal_.note("component." + call); }

  tresult queryInterface(const unsigned char* iid, void** object) override {
    *object = nullptr;
    if (sameIid(iid, vst3::kAudioProcessorWords, script_.layout)) {
      note("queryInterface IAudioProcessor");
      // The two settings are distinct failures: a plain refusal, and a success that leaves the
      // pointer null from above.
      if (!script_.offersProcessor) return -1;
      if (script_.processorGivesNull) return vst3::kResultOk;
      *object = static_cast<vst3::IAudioProcessor*>(this);
    } else if (sameIid(iid, vst3::kEditControllerWords, script_.layout)) {
      note("queryInterface IEditController");
      // A refusal here leaves getControllerClassId as the way to the controller.
      if (!script_.single) return -1;
      *object = static_cast<vst3::IEditController*>(&controller_);
    } else if (sameIid(iid, vst3::kConnectionPointWords, script_.layout)) {
      // Offered whether or not the script says single. The connection point belongs to the inner
      // controller, so its calls are noted as "component.connect" and "component.disconnect".
      note("queryInterface IConnectionPoint");
      *object = static_cast<vst3::IConnectionPoint*>(&controller_);
    } else {
      return -1;
    }
    return vst3::kResultOk;
  }
  std::uint32_t addRef() override { return 2; }
  std::uint32_t release() override {
    note("release");
    script_.mayThrow("release");
    return 0;
  }
  tresult initialize(vst3::FUnknown* context) override {
    note("initialize");
    hostContext = context;
    return script_.answer("initialize");
  }
  tresult terminate() override {
    note("terminate");
    script_.mayThrow("terminate");
    return vst3::kResultOk;
  }
  tresult getControllerClassId(unsigned char cid[16]) override {
    note("getControllerClassId");
    if (script_.single) return vst3::kResultFalse;
    // FakeInstanceFactory::createInstance recognises its controller by this fill, so the two
    // values must change together.
    std::memset(cid, 0xCC, 16);
    return vst3::kResultOk;
  }
  tresult setIoMode(std::int32_t) override { return vst3::kResultOk; }
  std::int32_t getBusCount(std::int32_t media, std::int32_t direction) override {
    // Events have an input bus at most: an eventIn of 3 still gives one bus, and the output
    // direction gives none.
    if (media == vst3::kMediaEvent) return direction == 0 && script_.eventIn ? 1 : 0;
    if (direction == 1) return script_.audioOut ? 1 : 0;
    // The main bus comes first when both exist. With audioIn 2 and auxIn 1 the auxiliary bus is
    // index 1; with audioIn 0 it moves to index 0, which getBusInfo follows.
    return (script_.audioIn ? 1 : 0) + (script_.auxIn ? 1 : 0);
  }
  tresult getBusInfo(std::int32_t media, std::int32_t direction, std::int32_t index,
                     vst3::BusInfo* bus) override {
    // Set first for all buses and cleared again for the auxiliary one, which therefore starts
    // inactive.
    bus->flags = vst3::kBusDefaultActive;
    if (media == vst3::kMediaEvent) {
      bus->channelCount = 16;
    } else if (direction == 1) {
      bus->channelCount = script_.audioOut;
    } else if (index == 0 && script_.audioIn) {
      bus->channelCount = script_.audioIn;
    } else {
      bus->channelCount = script_.auxIn;
      bus->busType = vst3::kBusTypeAux;
      bus->flags = 0;
    }
    return vst3::kResultOk;
  }
  tresult getRoutingInfo(void*, void*) override { return 1; }
  tresult activateBus(std::int32_t media, std::int32_t direction, std::int32_t index,
                      vst3::bool8) override {
    // The three numbers run together: media 0, direction 0, index 1 is noted as "activateBus 001".
    // Whether the bus is switched on or off is not noted.
    note("activateBus " + std::to_string(media) + std::to_string(direction) +
         std::to_string(index));
    return vst3::kResultOk;
  }
  tresult setActive(vst3::bool8 state) override {
    note(std::string("setActive ") + (state ? "1" : "0"));
    // The request reaches the handler while setActive is still running, so the host hears of it
    // before it has the result.
    if (state && script_.restartInSetActive) restart(script_.restartInSetActive);
    // Switching off succeeds whatever the script says, so a scripted failure affects activation
    // only.
    return state ? script_.answer("setActive") : vst3::kResultOk;
  }
  tresult setState(vst3::IBStream*) override { return vst3::kResultOk; }
  tresult getState(vst3::IBStream* state) override {
    note("getState");
    std::vector<char> bytes(static_cast<std::size_t>(script_.stateBytes), 'x');
    std::int32_t done = 0;
    // The bytes are written before the scripted answer is looked up, so a failing getState still
    // leaves data in the stream.
    state->write(bytes.data(), script_.stateBytes, &done);
    return script_.answer("getState");
  }
  tresult setBusArrangements(std::uint64_t* inputs, std::int32_t inputCount, std::uint64_t* outputs,
                             std::int32_t outputCount) override {
    // Only the first arrangement each way is noted: one bus per side, both with arrangement 3,
    // gives "setBusArrangements 1 1 3 3". A count of 0 skips its array, which is then never read.
    note("setBusArrangements " + std::to_string(inputCount) + " " + std::to_string(outputCount) +
         (inputCount ? " " + std::to_string(inputs[0]) : "") +
         (outputCount ? " " + std::to_string(outputs[0]) : ""));
    return script_.answer("setBusArrangements");
  }
  tresult getBusArrangement(std::int32_t, std::int32_t, std::uint64_t* arrangement) override {
    if (script_.arrangementUnknown) return 1;
    *arrangement = 3;
    return vst3::kResultOk;
  }
  tresult canProcessSampleSize(std::int32_t size) override {
    return (size == 0 ? script_.sample32 : script_.sample64) ? vst3::kResultOk : 1;
  }
  std::uint32_t getLatencySamples() override {
    note("getLatencySamples");
    // Reports 12 until a restart with the latency flag has been requested, and the scripted value
    // from then on.
    return restarted_ ? script_.latencyOnRestart : 12;
  }
  tresult setupProcessing(vst3::ProcessSetup* setup) override {
    note("setupProcessing " + std::to_string(setup->symbolicSampleSize));
    return script_.answer("setupProcessing");
  }
  tresult setProcessing(vst3::bool8 state) override {
    note(std::string("setProcessing ") + (state ? "1" : "0"));
    // Unlike setActive, the scripted answer applies to switching off as well.
    return script_.answer("setProcessing");
  }
  tresult process(vst3::ProcessData* data) override {
    note("process " + std::to_string(data->numInputs) + "->" + std::to_string(data->numOutputs));
    for (std::int32_t bus = 0; bus < data->numOutputs; ++bus) {
      for (std::int32_t c = 0; c < data->outputs[bus].numChannels; ++c) {
        void* channel = data->outputs[bus].channelBuffers[c];
        for (std::int32_t i = 0; i < data->numSamples; ++i) {
          // The width must follow the block's sample size: writing doubles into a channel of
          // 32-bit floats would run to twice its length.
          if (data->symbolicSampleSize == vst3::kSample64) {
            static_cast<double*>(channel)[i] = script_.outputValue;
          } else {
            static_cast<float*>(channel)[i] = script_.outputValue;
          }
        }
      }
    }
    // Comes after the output is filled, so the block is complete when the handler is called from
    // inside process.
    if (script_.restartInProcess) restart(script_.restartInProcess);
    return script_.answer("process");
  }
  std::uint32_t getTailSamples() override { return 34; }

  vst3::FUnknown* hostContext = nullptr;

 private:
  // Through the handler the host gave the controller (either form).
  void restart(std::int32_t flags) {
    // Set before the handler is called, so a host that reads the latency from within
    // restartComponent already gets the new value. It is never cleared.
    if (flags & vst3::kLatencyChanged) restarted_ = true;
    // The inner controller has a handler only if the host set one there, as it can when the
    // component is single; otherwise the separate controller's is used. With neither, the request
    // is dropped.
    vst3::IComponentHandler* handler =
        controller_.handler ? controller_.handler : separate_->handler;
    if (handler) handler->restartComponent(flags);
  }

  const Script& script_;
  Journal& journal_;
  FakeController& controller_;
  bool restarted_ = false;

 public:
  // FakeInstanceFactory's constructor fills this in; restart dereferences it whenever the inner
  // controller has no handler.
  FakeController* separate_ = nullptr;
};

// Hands out its one component and, for the controller's class ID (16 bytes
// of 0xCC), its one controller.
class FakeInstanceFactory : public vst3::IPluginFactory {
 public:
  explicit FakeInstanceFactory(const Script& script)
      : script_(script),
        separate(script, journal, "controller"),
        inner(script, journal, "component"),
        component(script, journal, inner) {
    component.separate_ = &separate;
  }

  tresult queryInterface(const unsigned char*, void**) override { return -1; }
  std::uint32_t addRef() override { return 2; }
  std::uint32_t release() override { return 1; }
  tresult getFactoryInfo(vst3::PFactoryInfo*) override { return vst3::kResultOk; }
  std::int32_t countClasses() override { return 1; }
  tresult getClassInfo(std::int32_t, vst3::PClassInfo*) override { return vst3::kResultOk; }
  tresult createInstance(const char* cid, const char*, void** object) override {
    // Only the first byte is looked at. The cast is needed where char is signed: 0xCC would read
    // as -52 there and never equal 204.
    const bool controller = static_cast<unsigned char>(cid[0]) == 0xCC;
    journal.note(controller ? "factory.createInstance controller"
                            : "factory.createInstance component");
    *object = nullptr;
    if (controller) {
      // The controller's creation has its own name in the script, so it can fail while the
      // component's succeeds.
      const tresult answer = script_.answer("controller.createInstance");
      if (answer == vst3::kResultOk) *object = static_cast<vst3::IEditController*>(&separate);
      return answer;
    }
    const tresult answer = script_.answer("createInstance");
    if (answer == vst3::kResultOk && !script_.createGivesNull) {
      *object = static_cast<vst3::IComponent*>(&component);
    }
    return answer;
  }

  Journal journal;

 private:
  // Only referred to, as in the objects below, so the script must outlive the factory.
  const Script& script_;

 public:
  FakeController separate;  // the separate controller
  FakeController inner;     // the component's own controller face and connection point
  FakeComponent component;
};

}  // namespace testing_support
