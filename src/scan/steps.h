// The probe's steps, as it tells them to the census that asked: one record
// a step, written as the step begins, so the last record names the step the
// probe was in when it crashed or was killed. The probe tells nothing unless
// the census hands it a channel (see kStepChannelVariable).
#pragma once

#include <cstdint>
#include <string>

namespace scan {

// Names the channel in the probe's environment: a descriptor (POSIX) or a
// handle (Windows) of shared memory, inherited from the census, which the
// probe maps and keeps the last record in (scan/step_area.h).
constexpr char kStepChannelVariable[] = "VSTCENSUS_STEP_CHANNEL";

// Names the probe's lifeline in its environment (POSIX): a descriptor, the
// write end of a pipe whose read end only the census holds. The probe
// watches it and ends itself once no reader is left: the census has gone,
// however it ended, and nothing else would end a probe whose module undid
// its parent-death signal.
constexpr char kLifelineVariable[] = "VSTCENSUS_LIFELINE";

// Each record is the step's name and a line end; a class record is "class N"
// (N counted from 0).
constexpr char kStepLoad[] = "load";        // loading the module file
constexpr char kStepInit[] = "init";        // the init entry point
constexpr char kStepFactory[] = "factory";  // the factory entry point
constexpr char kStepInfo[] = "info";        // the factory's info and class count
constexpr char kStepClass[] = "class";      // one class record
constexpr char kStepRelease[] = "release";  // the factory's release after the report
// Under --deep, the steps after the report that are no class's: each is the
// deep part's, so a failure there costs the plain report nothing.
constexpr char kStepDeepPrefix[] = "deep: ";
constexpr char kStepDeepWrite[] = "deep: write";      // a deep line could not be written
constexpr char kStepDeepRelease[] = "deep: release";  // the factory's release after the deep part
constexpr char kStepDeepHostContext[] = "deep: setHostContext";  // offered before any class
constexpr char kStepDeepExit[] = "deep: exit";  // the module's exit point, after the release

// Put before the last record by the probe's fault handler when the fault
// was on a thread other than its main one (a thread the module started):
// "thread: class 0: process" is a crash on a module's thread while the main
// thread was in class 0's process.
constexpr char kStepThreadPrefix[] = "thread: ";

// A whole record, ready to be stored in the step area.
inline std::string stepRecord(const char* step) { return std::string(step) + "\n"; }
inline std::string classStepRecord(std::int32_t index) {
  return std::string(kStepClass) + " " + std::to_string(index) + "\n";
}

// A call of the deep scan into class N's objects: "class N: call".
inline std::string instanceStepRecord(std::int32_t index, const char* call) {
  return std::string(kStepClass) + " " + std::to_string(index) + ": " + call + "\n";
}

// Where a step is told: the platform's channel in the probe, a recorder in
// the tests. Given the whole record.
using StepTeller = void (*)(const std::string& record);

}  // namespace scan
