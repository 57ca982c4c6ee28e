// The events the checks hand a plug-in: note on and note off in the record
// every module reads, and the list that holds them for one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/deep/host_objects.h"
#include "scan/deep/vst3_instance.h"

namespace scan {

struct NoteOnEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float tuning;
  float velocity;
  std::int32_t length;
  std::int32_t noteId;
};

struct NoteOffEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float velocity;
  std::int32_t noteId;
  float tuning;
};

// The note sits at offset 24 whatever its kind: the other kinds of event hold
// pointers, which align the union to 8 bytes.
struct Event {
  std::int32_t busIndex;
  std::int32_t sampleOffset;
  double ppqPosition;
  std::uint16_t flags;  // bit 0: played live
  std::uint16_t type;   // kNoteOn, kNoteOff
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    alignas(8) unsigned char bytes[24];
  };
};
constexpr std::uint16_t kNoteOn = 0;
constexpr std::uint16_t kNoteOff = 1;
constexpr std::uint16_t kEventLive = 1;

static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16, "note layouts");
static_assert(sizeof(Event) == 48 && offsetof(Event, flags) == 16 && offsetof(Event, type) == 18 &&
                  offsetof(Event, noteOn) == 24,
              "Event layout");

Event noteOn(std::int16_t pitch, float velocity, std::int32_t offset);
Event noteOff(std::int16_t pitch, std::int32_t offset);

// The events of one block, handed out by index. What the plug-in adds (an
// output list) is kept too, and never read.
class NoteEventList final : public vst3::IEventList {
 public:
  explicit NoteEventList(const HostKind& kind) : kind_(kind) {}
  vst3::tresult queryInterface(const unsigned char* iid, void** object) noexcept override;
  std::uint32_t addRef() noexcept override { return 1; }
  std::uint32_t release() noexcept override { return 1; }
  std::int32_t getEventCount() noexcept override {
    return static_cast<std::int32_t>(events_.size());
  }
  vst3::tresult getEvent(std::int32_t index, void* event) noexcept override;
  vst3::tresult addEvent(void* event) noexcept override;

  void clear() { events_.clear(); }
  void add(const Event& event) { events_.push_back(event); }

 private:
  const HostKind& kind_;
  std::vector<Event> events_;
};

}  // namespace scan
