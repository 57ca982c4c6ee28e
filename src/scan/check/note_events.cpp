/*
 * Fills in live note events, each placed at a frame offset within its block.
 */
#include "scan/check/note_events.h"

namespace scan {

vst3::Event noteOn(std::int16_t pitch, float velocity, std::int32_t offset) {
  vst3::Event event{};
  event.sampleOffset = offset;
  event.flags = vst3::kEventLive;
  event.type = vst3::kNoteOn;
  event.noteOn.pitch = pitch;
  event.noteOn.velocity = velocity;
  // -1 is the VST 3 mark for no note id, so the note off finds this note by pitch.
  event.noteOn.noteId = -1;
  return event;
}

vst3::Event noteOff(std::int16_t pitch, std::int32_t offset) {
  vst3::Event event{};
  event.sampleOffset = offset;
  event.flags = vst3::kEventLive;
  event.type = vst3::kNoteOff;
  event.noteOff.pitch = pitch;
  event.noteOff.noteId = -1;
  return event;
}

}  // namespace scan
