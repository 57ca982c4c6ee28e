// The objects the probe hands a plug-in when it creates it as a host does:
// the host context, messages and attribute lists made on the plug-in's
// request, a memory stream for the state, empty parameter changes and event
// lists, and a component handler that accepts and drops what it is told.
// Every method is noexcept: nothing of ours may unwind into the module.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "report/instance_record.h"
#include "report/report.h"
#include "scan/deep/vst3_instance.h"
#include "scan/interrogate.h"

namespace scan {

// Every interface ID the deep scan uses, in one module's layout.
struct InterfaceIds {
  explicit InterfaceIds(report::IdLayout layout);
  Id unknown, pluginBase, component, audioProcessor, editController, connectionPoint,
      hostApplication, message, attributeList, componentHandler, componentHandler2, stream,
      parameterChanges, paramValueQueue, eventList, unitInfo, midiMapping, plugView;
};

bool sameId(const unsigned char* a, const Id& b);

// Where the host objects live: the IDs and result codes of the module's kind.
struct HostKind {
  InterfaceIds ids;
  vst3::ResultCodes codes;
  explicit HostKind(report::IdLayout layout);
};

// The host context given to initialize. Lives as long as the probe; its
// count is kept only so a module's addRef and release match.
class HostApplication final : public vst3::IHostApplication {
 public:
  explicit HostApplication(const HostKind& kind) : kind_(kind) {}
  vst3::tresult queryInterface(const unsigned char* iid, void** object) noexcept override;
  std::uint32_t addRef() noexcept override { return 1; }
  std::uint32_t release() noexcept override { return 1; }
  vst3::tresult getName(vst3::char16 name[128]) noexcept override;
  vst3::tresult createInstance(unsigned char cid[16], unsigned char iid[16],
                               void** object) noexcept override;

 private:
  const HostKind& kind_;
};

using report::RestartRequest;

// What one class asked of the host through the handler.
struct HandlerRequests {
  std::vector<RestartRequest> restarts;
  // Parameters edited while the component's state was handed to the
  // controller: a host would mark a project changed as it opened.
  std::vector<std::uint32_t> editsOnLoad;
  std::int32_t latencyRequests = 0;  // restarts with the latency flag
};

// Kept per class, at most this many of each: a module that asks in every
// block costs a count, not memory.
constexpr std::size_t kMostRestartKinds = 32;
constexpr std::size_t kMostEditsOnLoad = 256;

// Accepts edits and restart requests, records them for the class under way
// and otherwise drops them: no parameter is changed and nothing restarts in
// a scan. A module may call from a thread of its own, so the record is
// guarded.
class ComponentHandler final : public vst3::IComponentHandler, public vst3::IComponentHandler2 {
 public:
  explicit ComponentHandler(const HostKind& kind) : kind_(kind) {}
  vst3::tresult queryInterface(const unsigned char* iid, void** object) noexcept override;
  std::uint32_t addRef() noexcept override { return 1; }
  std::uint32_t release() noexcept override { return 1; }
  vst3::tresult beginEdit(std::uint32_t id) noexcept override { return edited(id); }
  vst3::tresult performEdit(std::uint32_t id, double) noexcept override { return edited(id); }
  vst3::tresult endEdit(std::uint32_t id) noexcept override { return edited(id); }
  vst3::tresult restartComponent(std::int32_t flags) noexcept override;
  vst3::tresult setDirty(vst3::bool8) noexcept override { return vst3::kResultOk; }
  vst3::tresult requestOpenEditor(const char*) noexcept override { return vst3::kResultOk; }
  vst3::tresult startGroupEdit() noexcept override { return vst3::kResultOk; }
  vst3::tresult finishGroupEdit() noexcept override { return vst3::kResultOk; }

  // A new class: nothing recorded yet.
  void begin();
  // The host's call under way, which a restart request is recorded with.
  void during(const std::string& call);
  // Whether the component's state is being handed to the controller.
  void loading(bool state);
  HandlerRequests requests();

 private:
  vst3::tresult edited(std::uint32_t id) noexcept;

  const HostKind& kind_;
  std::mutex guard_;
  HandlerRequests requests_;
  std::string call_;
  bool loading_ = false;
};

// Takes the points of an output parameter change and drops them.
class DroppingQueue final : public vst3::IParamValueQueue {
 public:
  explicit DroppingQueue(const HostKind& kind) : kind_(kind) {}
  vst3::tresult queryInterface(const unsigned char* iid, void** object) noexcept override;
  std::uint32_t addRef() noexcept override { return 1; }
  std::uint32_t release() noexcept override { return 1; }
  std::uint32_t getParameterId() noexcept override { return 0; }
  std::int32_t getPointCount() noexcept override { return 0; }
  vst3::tresult getPoint(std::int32_t, std::int32_t*, double*) noexcept override {
    return vst3::kResultOk;
  }
  vst3::tresult addPoint(std::int32_t, double, std::int32_t*) noexcept override {
    return vst3::kResultOk;
  }

 private:
  const HostKind& kind_;
};

// No parameter changes in; changes out are accepted into a queue that drops
// them (plug-ins that report meters expect a queue, not a refusal).
class EmptyParameterChanges final : public vst3::IParameterChanges {
 public:
  explicit EmptyParameterChanges(const HostKind& kind) : kind_(kind), queue_(kind) {}
  vst3::tresult queryInterface(const unsigned char* iid, void** object) noexcept override;
  std::uint32_t addRef() noexcept override { return 1; }
  std::uint32_t release() noexcept override { return 1; }
  std::int32_t getParameterCount() noexcept override { return 0; }
  vst3::IParamValueQueue* getParameterData(std::int32_t) noexcept override { return nullptr; }
  vst3::IParamValueQueue* addParameterData(const std::uint32_t*,
                                           std::int32_t* index) noexcept override;

 private:
  const HostKind& kind_;
  DroppingQueue queue_;
};

// The events of one block, handed out by index: none in the deep scan's
// block, notes in the checks'. What the plug-in adds (an output list) is
// kept and never read; past kMostEvents an add is refused, so a plug-in
// that adds without end costs no memory.
class EventList final : public vst3::IEventList {
 public:
  static constexpr std::size_t kMostEvents = 4096;
  explicit EventList(const HostKind& kind) : kind_(kind) { events_.reserve(kMostEvents); }
  vst3::tresult queryInterface(const unsigned char* iid, void** object) noexcept override;
  std::uint32_t addRef() noexcept override { return 1; }
  std::uint32_t release() noexcept override { return 1; }
  std::int32_t getEventCount() noexcept override {
    return static_cast<std::int32_t>(events_.size());
  }
  vst3::tresult getEvent(std::int32_t index, void* event) noexcept override;
  vst3::tresult addEvent(void* event) noexcept override;

  void clear() { events_.clear(); }
  // Ours, for the next block; within the bound, as the plug-in's are.
  bool add(const vst3::Event& event);

 private:
  const HostKind& kind_;
  std::vector<vst3::Event> events_;  // never past its reserve: no add allocates
};

// The state: bytes in memory, read and written where the position is. It
// holds at most `limit` bytes, so a module that writes without end is
// refused instead of filling the machine. Made with a count of one; deleted
// by the last release, so a module may keep it past the class's teardown.
class MemoryStream final : public vst3::IBStream {
 public:
  MemoryStream(const HostKind& kind, std::size_t limit) : kind_(kind), limit_(limit) {}
  vst3::tresult queryInterface(const unsigned char* iid, void** object) noexcept override;
  std::uint32_t addRef() noexcept override;
  std::uint32_t release() noexcept override;
  vst3::tresult read(void* buffer, std::int32_t bytes, std::int32_t* done) noexcept override;
  vst3::tresult write(void* buffer, std::int32_t bytes, std::int32_t* done) noexcept override;
  vst3::tresult seek(std::int64_t position, std::int32_t mode,
                     std::int64_t* result) noexcept override;
  vst3::tresult tell(std::int64_t* position) noexcept override;

  std::size_t size() const { return bytes_.size(); }
  bool refusedWrite() const { return refusedWrite_; }

 private:
  const HostKind& kind_;
  std::size_t limit_;
  std::vector<unsigned char> bytes_;
  std::size_t position_ = 0;
  bool refusedWrite_ = false;
  std::atomic<std::uint32_t> count_{1};
};

}  // namespace scan
