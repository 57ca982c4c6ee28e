/*
 * Builds note events and serves them to the plug-in through the host's event list. Whole records
 * are copied in and out, so neither side keeps a pointer into the other's memory.
 */
#include "scan/check/note_events.h"

#include <cstring>

namespace scan {

Event noteOn(std::int16_t pitch, float velocity, std::int32_t offset) {
  Event event{};
  event.sampleOffset = offset;
  event.flags = kEventLive;
  event.type = kNoteOn;
  event.noteOn.pitch = pitch;
  event.noteOn.velocity = velocity;
  // -1 means the note has no id, so a plug-in matches the note off by channel and pitch; noteOff
  // must be given the same pitch. Bus and channel stay 0 from the zeroed event.
  event.noteOn.noteId = -1;
  return event;
}

Event noteOff(std::int16_t pitch, std::int32_t offset) {
  Event event{};
  event.sampleOffset = offset;
  event.flags = kEventLive;
  event.type = kNoteOff;
  event.noteOff.pitch = pitch;
  event.noteOff.noteId = -1;
  return event;
}

// No reference is counted here, as addRef and release do nothing: the host objects own the list.
vst3::tresult NoteEventList::queryInterface(const unsigned char* iid, void** object) noexcept {
  if (sameId(iid, kind_.ids.eventList) || sameId(iid, kind_.ids.unknown)) {
    *object = this;
    return vst3::kResultOk;
  }
  *object = nullptr;
  return kind_.codes.noInterface;
}

vst3::tresult NoteEventList::getEvent(std::int32_t index, void* event) noexcept {
  if (!event || index < 0 || index >= getEventCount()) return kind_.codes.invalidArgument;
  std::memcpy(event, &events_[static_cast<std::size_t>(index)], sizeof(Event));
  return vst3::kResultOk;
}

// A list of 4096 events at most: a plug-in that adds without end is refused.
vst3::tresult NoteEventList::addEvent(void* event) noexcept {
  if (!event || events_.size() >= 4096) return kind_.codes.outOfMemory;
  Event copy;
  std::memcpy(&copy, event, sizeof copy);
  events_.push_back(copy);
  return vst3::kResultOk;
}

}  // namespace scan
