// state: what the plug-in saves, a fresh instance takes back and saves the
// same; for the component, the controller, and the parameter values.
#include <cmath>
#include <exception>
#include <map>

#include "scan/check/checks.h"

namespace scan {
namespace {

// Parameters compared at most.
constexpr std::int32_t kMostComparedParameters = 10000;

// Bytes in a stream we own; released when done.
struct Saved {
  MemoryStream* stream = nullptr;
  vst3::tresult answer = vst3::kResultOk;
  // The reference a new stream starts with is the one the destructor gives up. It is released
  // rather than deleted because the plug-in is handed it as a reference-counted interface. Copies
  // are barred, as two owners would release the same reference twice.
  explicit Saved(const HostKind& kind) : stream(new MemoryStream(kind, kMostStateBytes)) {}
  ~Saved() { stream->release(); }
  Saved(const Saved&) = delete;
  Saved& operator=(const Saved&) = delete;
};

// The component's controller as hosts bring it up: itself (handed our
// handler with its instance), or one of its own class, initialised, handed
// our handler and connected both ways; the caller hands it the component's
// state. Disconnected and torn down before the component.
class ControllerOf {
 public:
  // Leaves controller_ null when the component is no controller and names no class for one, or
  // when creating or initialising that class fails. Callers must test get() before anything else,
  // since values() uses the pointer unchecked.
  ControllerOf(CheckContext& context, vst3::IComponent* component) : context_(context) {
    const InterfaceIds& ids = context.host().kind.ids;
    void* object = nullptr;
    context.tell("queryInterface IEditController");
    if (component->queryInterface(ids.editController.data(), &object) == vst3::kResultOk &&
        object) {
      // The reference queryInterface gave is kept and released in the destructor. separate_ stays
      // false, so the destructor does not terminate an object that is the component itself.
      controller_ = static_cast<vst3::IEditController*>(object);
      return;  // handed our handler with its instance
    }
    if (!context.facts->hasControllerCid) return;
    context.tell("controller createInstance");
    object = nullptr;
    if (context.factory->createInstance(reinterpret_cast<const char*>(context.facts->controllerCid),
                                        reinterpret_cast<const char*>(ids.editController.data()),
                                        &object) != vst3::kResultOk ||
        !object) {
      return;
    }
    controller_ = static_cast<vst3::IEditController*>(object);
    separate_ = true;
    context.tell("controller initialize");
    initialized_ = controller_->initialize(&context.host().application) == vst3::kResultOk;
    // A controller that refuses initialize is released without terminate. Nulling the pointer
    // makes the destructor do nothing and get() report that there is no controller.
    if (!initialized_) {
      context.tell("controller release");
      controller_->release();
      controller_ = nullptr;
      return;
    }
    // The handler goes in before the connection, so a controller that reacts to connect by calling
    // its host already has one.
    handOverHandler();
    connect(component);
  }
  ~ControllerOf() {
    // While an exception unwinds the stack, the plug-in is not called again, and the controller is
    // left unreleased.
    if (!controller_ || std::uncaught_exceptions() > 0) return;
    // A destructor that lets an exception out ends the program, so whatever the teardown throws
    // stops here. The order is the reverse of the set-up: connection, terminate, last reference.
    try {
      disconnect();
      if (separate_ && initialized_) {
        context_.tell("controller terminate");
        controller_->terminate();
      }
      context_.tell("controller release");
      controller_->release();
    } catch (...) {
    }
  }
  ControllerOf(const ControllerOf&) = delete;
  ControllerOf& operator=(const ControllerOf&) = delete;

  vst3::IEditController* get() const { return controller_; }

  // Values by parameter id, not by index, so two controllers compare equal even if they list their
  // parameters in a different order. An id listed twice keeps its last value, and a parameter
  // whose info is refused is left out.
  std::map<std::uint32_t, double> values() {
    std::map<std::uint32_t, double> values;
    context_.tell("getParameterCount");
    std::int32_t count = controller_->getParameterCount();
    if (count > kMostComparedParameters) count = kMostComparedParameters;
    for (std::int32_t index = 0; index < count; ++index) {
      vst3::ParameterInfo info{};
      context_.tell("getParameterInfo");
      if (controller_->getParameterInfo(index, &info) != vst3::kResultOk) continue;
      context_.tell("getParamNormalized");
      values[info.id] = controller_->getParamNormalized(info.id);
    }
    return values;
  }

 private:
  void handOverHandler() {
    context_.tell("setComponentHandler");
    controller_->setComponentHandler(&context_.host().handler);
  }
  // The point returned carries a reference of its own, which disconnect() releases. Null means the
  // object has no connection point.
  vst3::IConnectionPoint* point(vst3::FUnknown* object, const char* call) {
    void* found = nullptr;
    context_.tell(call);
    const Id& iid = context_.host().kind.ids.connectionPoint;
    if (object->queryInterface(iid.data(), &found) != vst3::kResultOk) return nullptr;
    return static_cast<vst3::IConnectionPoint*>(found);
  }
  // A pair that cannot be connected (one side has no connection point) is
  // run as it is, as hosts run it.
  void connect(vst3::IComponent* component) {
    // Both sides are asked before either is connected. If just one has a point, it stays in its
    // field unconnected, so that disconnect() still releases it.
    componentPoint_ = point(component, "queryInterface IConnectionPoint");
    controllerPoint_ = point(controller_, "controller queryInterface IConnectionPoint");
    if (!componentPoint_ || !controllerPoint_) return;
    context_.tell("connect");
    componentPoint_->connect(controllerPoint_);
    context_.tell("controller connect");
    controllerPoint_->connect(componentPoint_);
    connected_ = true;
  }
  void disconnect() {
    if (connected_) {
      context_.tell("disconnect");
      componentPoint_->disconnect(controllerPoint_);
      context_.tell("controller disconnect");
      controllerPoint_->disconnect(componentPoint_);
    }
    // Runs whether or not the two were connected, since a point found on one side alone holds a
    // reference too.
    for (vst3::IConnectionPoint* held : {componentPoint_, controllerPoint_}) {
      if (!held) continue;
      context_.tell("release IConnectionPoint");
      held->release();
    }
  }

  CheckContext& context_;
  vst3::IEditController* controller_ = nullptr;
  vst3::IConnectionPoint* componentPoint_ = nullptr;
  vst3::IConnectionPoint* controllerPoint_ = nullptr;
  // What the teardown has to undo: terminate needs both separate_ and initialized_, and the
  // disconnect calls need connected_.
  bool separate_ = false, initialized_ = false, connected_ = false;
};

// A copy of the whole stream. Plug-in calls leave the position wherever they stopped, so it is
// rewound before the read, and again after it so that the next reader starts at the first byte.
std::vector<unsigned char> bytesOf(MemoryStream* stream) {
  std::vector<unsigned char> bytes(stream->size());
  stream->seek(0, vst3::kSeekSet, nullptr);
  std::int32_t done = 0;
  if (!bytes.empty()) {
    stream->read(bytes.data(), static_cast<std::int32_t>(bytes.size()), &done);
  }
  stream->seek(0, vst3::kSeekSet, nullptr);
  return bytes;
}

// "" when equal, else the sizes and the first byte that differs.
std::string difference(const std::vector<unsigned char>& before,
                       const std::vector<unsigned char>& after) {
  // Counted from zero: {1, 2, 3} against {1, 2} stops at first = 2 and gives "3 bytes saved, 2
  // read back; the first difference at byte 2". When one is the start of the other, the position
  // is the shorter one's size.
  if (before == after) return {};
  std::size_t first = 0;
  while (first < before.size() && first < after.size() && before[first] == after[first]) ++first;
  return std::to_string(before.size()) + " bytes saved, " + std::to_string(after.size()) +
         " read back; the first difference at byte " + std::to_string(first);
}

// One part's round trip: `saved` is what the first instance gave, `again` what the second gave
// after it was handed that.
struct Side {
  std::vector<unsigned char> saved, again;
  std::string refused;  // the code of a refused setState
};

}  // namespace

// Brings up two instances of its own and leaves the checks' shared one alone. The first saves, the
// second takes that state and saves again, and the verdict comes from comparing the two sets of
// bytes and parameter values.
report::CheckRecord checkState(CheckContext& context, CheckState&) {
  const HostKind& kind = context.host().kind;
  context.caseName = "first";
  CheckedInstance first(context);
  if (!first.create()) {
    return checkOutcome("state", "fail", "a fresh instance did not come up: " + first.failure());
  }
  Saved component(kind), controllerState(kind);
  context.tell("getState");
  component.answer = first.component()->getState(component.stream);
  // Tested ahead of the answer, so a state over the limit is reported as too large even when
  // getState also returned an error because its write was refused.
  if (component.stream->refusedWrite()) {
    return checkOutcome("state", "fail",
                        "getState wrote more than " + std::to_string(kMostStateBytes) + " bytes");
  }
  if (component.answer != vst3::kResultOk) {
    return checkOutcome("state", "fail", "getState said " + context.codeName(component.answer));
  }
  Side componentSide, controllerSide;
  componentSide.saved = bytesOf(component.stream);
  // Declared after the instance whose component it uses, so it is destroyed first, while that
  // component still exists. The second pair below keeps the same order.
  ControllerOf firstController(context, first.component());
  std::map<std::uint32_t, double> before;
  if (firstController.get()) {
    context.tell("setComponentState");
    firstController.get()->setComponentState(component.stream);
    // setComponentState has read the stream forward. Without the rewind, the second instance's
    // setState would begin where that reading ended.
    component.stream->seek(0, vst3::kSeekSet, nullptr);
    context.tell("controller getState");
    controllerState.answer = firstController.get()->getState(controllerState.stream);
    controllerSide.saved = bytesOf(controllerState.stream);
    before = firstController.values();
  }

  context.caseName = "fresh";
  CheckedInstance second(context);
  if (!second.create()) {
    return checkOutcome("state", "fail", "a second instance did not come up: " + second.failure());
  }
  context.tell("setState");
  const vst3::tresult taken = second.component()->setState(component.stream);
  // A refusal does not end the check here. It is kept, and the verdict below names it ahead of any
  // difference it may have caused.
  if (taken != vst3::kResultOk) componentSide.refused = context.codeName(taken);
  Saved componentAgain(kind), controllerAgain(kind);
  context.tell("getState");
  second.component()->getState(componentAgain.stream);
  componentSide.again = bytesOf(componentAgain.stream);
  ControllerOf secondController(context, second.component());
  std::map<std::uint32_t, double> after;
  if (secondController.get() && firstController.get()) {
    context.tell("setComponentState");
    // The second controller gets what its own component saved, not the first one's bytes, so its
    // parameter values follow the component it belongs to.
    secondController.get()->setComponentState(componentAgain.stream);
    // A controller that does not answer getState with kResultOk has no state to hand over. That is
    // no failure: its bytes are left out of the comparison, and the parameter values are still
    // compared.
    if (controllerState.answer == vst3::kResultOk) {
      context.tell("controller setState");
      const vst3::tresult answer = secondController.get()->setState(controllerState.stream);
      if (answer != vst3::kResultOk) controllerSide.refused = context.codeName(answer);
      context.tell("controller getState");
      secondController.get()->getState(controllerAgain.stream);
      controllerSide.again = bytesOf(controllerAgain.stream);
    }
    after = secondController.values();
  }
  context.caseName.clear();

  std::vector<std::string> changed;
  for (const auto& [id, value] : before) {
    const auto found = after.find(id);
    // The tolerance lets rounding in a saved value pass: 0.5 restored as 0.5000005 is the same,
    // 0.50001 is a change. An id the second controller does not report counts as changed too.
    if (found == after.end() || std::fabs(found->second - value) > 1e-6) {
      changed.push_back(std::to_string(id));
    }
  }
  report::CheckRecord record;
  const std::string componentDiff = difference(componentSide.saved, componentSide.again);
  const std::string controllerDiff = controllerState.answer == vst3::kResultOk
                                         ? difference(controllerSide.saved, controllerSide.again)
                                         : std::string();
  // The first that applies becomes the verdict. Refusals come before differences, as a state that
  // was not taken can be expected to read back differently, and bytes come before parameter
  // values.
  if (!componentSide.refused.empty()) {
    record = checkOutcome("state", "fail",
                          "a fresh instance refuses the component's own state (setState " +
                              componentSide.refused + ")");
  } else if (!controllerSide.refused.empty()) {
    record = checkOutcome(
        "state", "fail",
        "a fresh controller refuses its own state (setState " + controllerSide.refused + ")");
  } else if (!componentDiff.empty()) {
    record = checkOutcome("state", "fail",
                          "the component reads back a different state: " + componentDiff);
  } else if (!controllerDiff.empty()) {
    record = checkOutcome("state", "fail",
                          "the controller reads back a different state: " + controllerDiff);
  } else if (!changed.empty()) {
    record = checkOutcome(
        "state", "fail",
        std::to_string(changed.size()) + " parameter values differ after the state is restored");
  } else {
    record = checkOutcome("state", "pass", "a fresh instance restores the state as saved");
  }
  record.measure("stateBytes", static_cast<std::int64_t>(componentSide.saved.size()));
  if (firstController.get() && controllerState.answer == vst3::kResultOk) {
    record.measure("controllerStateBytes", static_cast<std::int64_t>(controllerSide.saved.size()));
  }
  // Recorded whatever the verdict, so the ids are there even when a refusal or a byte difference
  // is what the outcome names.
  if (!changed.empty()) record.measureTexts("parametersChanged", changed);
  return record;
}

}  // namespace scan
