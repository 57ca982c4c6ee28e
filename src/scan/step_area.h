// The step channel's memory: a small area the census shares with the probe.
// The probe writes each step's record into it with plain stores, no system
// call, so a factory of a million classes pays next to nothing for being
// watched; the census reads the last record once the probe has ended,
// however it ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "scan/probe_format.h"
#include "scan/steps.h"

namespace scan {

// Room for the longest record of the deep scan, "class N: call" with N of
// ten digits, in each of the two slots.
constexpr std::size_t kStepAreaSize = 128;

// Byte 0 says which of two slots holds the last whole record; each slot is a
// record ended by a zero byte. A record is written into the other slot and
// only then made current, so a probe killed in between leaves the one
// before. A fresh area is zero-filled: slot 0, empty, reads as no step.
constexpr std::size_t kStepSlotOffset = 4;
constexpr std::size_t kStepSlotSize = (kStepAreaSize - kStepSlotOffset) / 2;

// Bytes 1 and 2 are the format stamp: a mark, then the format the records
// are written in (scan/probe_format.h). Stamped with every record, so a run
// that told a step always says its format; a probe that predates the stamp
// leaves the mark zero.
constexpr std::size_t kStepFormatMarkOffset = 1;
constexpr std::size_t kStepFormatOffset = 2;
constexpr unsigned char kStepFormatMark = 'F';

inline void stampStepFormat(unsigned char* area, unsigned char format) {
  area[kStepFormatOffset] = format;
  area[kStepFormatMarkOffset] = kStepFormatMark;
}

// The format the area's records were written in; 0 when it was not stamped.
inline unsigned readStepFormat(const unsigned char* area) {
  return area[kStepFormatMarkOffset] == kStepFormatMark ? area[kStepFormatOffset] : 0;
}

// `record` without its line end; cut to what a slot holds.
inline void writeStepRecord(unsigned char* area, std::string_view record) {
  if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  stampStepFormat(area, kProbeFormat);
  const unsigned char next = area[0] == 0 ? 1 : 0;
  unsigned char* slot = area + kStepSlotOffset + next * kStepSlotSize;
  const std::size_t length = record.size() < kStepSlotSize ? record.size() : kStepSlotSize - 1;
  for (std::size_t i = 0; i < length; ++i) slot[i] = static_cast<unsigned char>(record[i]);
  slot[length] = 0;
  // The record is whole before it is made current, whatever the compiler
  // would reorder.
  std::atomic_signal_fence(std::memory_order_release);
  area[0] = next;
}

// Marks the last record as a fault on a thread other than the probe's main
// one: "thread: " before what the main thread was doing. Plain loads and
// stores only, for a fault handler; an area a module scribbled over, or a
// record already marked, is left as it is.
inline void markStepOnModuleThread(unsigned char* area) {
  if (area[0] > 1) return;
  const unsigned char* slot = area + kStepSlotOffset + area[0] * kStepSlotSize;
  char marked[kStepSlotSize];
  std::size_t length = 0;
  for (const char* c = kStepThreadPrefix; *c; ++c) marked[length++] = *c;
  for (std::size_t i = 0; i < length; ++i) {
    if (slot[i] != static_cast<unsigned char>(marked[i])) break;
    if (i + 1 == length) return;
  }
  for (std::size_t i = 0; i < kStepSlotSize && slot[i] != 0 && length < kStepSlotSize; ++i) {
    marked[length++] = static_cast<char>(slot[i]);
  }
  writeStepRecord(area, std::string_view(marked, length));
}

// The last whole record; empty when there is none, or when what is there is
// not text a probe writes (a module may scribble over the area).
inline std::string readStepRecord(const unsigned char* area) {
  if (area[0] > 1) return {};
  const unsigned char* slot = area + kStepSlotOffset + area[0] * kStepSlotSize;
  std::string record;
  for (std::size_t i = 0; i < kStepSlotSize && slot[i] != 0; ++i) {
    if (slot[i] < 0x20 || slot[i] > 0x7E) return {};
    record += static_cast<char>(slot[i]);
  }
  return record.size() < kStepSlotSize ? record : std::string();
}

// Whether the area holds nothing at all: no probe wrote into it, or
// something zeroed it.
inline bool stepAreaBlank(const unsigned char* area) {
  for (std::size_t i = 0; i < kStepAreaSize; ++i) {
    if (area[i] != 0) return false;
  }
  return true;
}

}  // namespace scan
