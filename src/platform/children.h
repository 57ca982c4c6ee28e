// The census's child processes: each probe run with pipes, a step channel,
// a time limit and a memory limit, in a process group (POSIX) or Job Object
// (Windows) of its own; interruption; and what the children left behind.
// The build links children_posix.cpp or children_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

unsigned processorCount();

// Ctrl-C and termination requests stop the children and are remembered,
// instead of ending the census at once. Also prepares the process for
// starting children: no crash dialogs, no death by a closed pipe.
void prepareForChildren();
bool interrupted();
// Does what an interruption request does, for a reason of the census's own
// (its output was closed): the children are stopped, interrupted() is true.
void interruptNow();

// How one child ended.
struct ChildRun {
  enum class End { exited, signalled, timedOut, interrupted, notStarted };
  End end = End::notStarted;
  std::uint32_t code = 0;  // exit status, or the signal that ended it
  std::string out;         // all of its standard output
  std::string err;         // its standard error, up to the cap
  // The last record the child wrote on its step channel (scan/steps.h), line
  // end taken off; empty when it wrote none.
  std::string step;
  // The probe's format stamped with that record (scan/step_area.h); 0 when
  // none was.
  unsigned stepFormat = 0;
  // The area held something that is no record a probe writes: the module
  // wrote over it (`step` is then empty).
  bool stepUnreadable = false;
  bool errCut = false;     // standard error went on past the cap
  double seconds = 0;      // from start to end
  std::string startError;  // why it could not be started
  // The system told that it reached its memory limit (Windows: the Job
  // Object's notice). POSIX has no such notice: the probe says so itself.
  bool outOfMemory = false;
  // This process ran out of memory holding the child's standard output: `out`
  // is empty, and what came was read and dropped.
  bool outLost = false;
  // The output piece handler refused what came (it passed what the census
  // takes of a probe): reading stopped there, the child and all it started
  // were ended, and `out` is empty.
  bool outRefused = false;
  // At the time limit, the titles of the windows it had open (Windows): a
  // plug-in waiting for a person, not a hang.
  std::vector<std::string> windows;
};

// What one child may use.
struct ChildLimits {
  double seconds = 30;             // wall time from its start
  std::size_t errCap = 64 * 1024;  // standard error kept
  std::uint64_t memory = 0;        // bytes of memory; 0: no limit
  // Below normal priority (Windows' class; nice 10 on POSIX), so that audio
  // software on the same machine keeps its time while every core probes.
  bool belowNormal = true;
};

// Runs `program argument` with no input, its standard output and error read
// through pipes, in a process group (POSIX) or Job Object (Windows) of its
// own. Past the time limit, or on interruption, the child and everything it
// started are killed; once it has ended, so is anything it left behind. The
// child's end is its own exit: what it started may hold its pipes for a short
// drain at most, and `seconds` does not count them.
// `environment` is set in the child's environment over the census's own
// (ASCII names and values).
// `piece` is given each piece of standard output as it is read, in order:
// what `out` holds at the end, so that it can be looked at while the child
// still writes. Not given what was dropped for want of memory (`outLost`).
// It is called one piece at a time, maybe on another thread, never after
// runChild returns, and must not throw. It answers false to refuse the
// output: nothing more is read or kept, and the child is ended
// (`outRefused`); so a child that writes without end costs no more memory
// than the handler allows.
using ChildEnvironment = std::vector<std::pair<std::string, std::string>>;
using OutputPiece = std::function<bool(std::string_view piece)>;
ChildRun runChild(const NativeString& program, const NativeString& argument,
                  const ChildLimits& limits, const ChildEnvironment& environment = {},
                  const OutputPiece& piece = {});

// The fault that ended a child, in words: the signal (POSIX), the exception
// code (Windows: "an access violation (0xC0000005)"), or the exit status a
// module's own exit or abort left.
std::string faultName(bool signalled, std::uint32_t code);

// Once no child runs: ends anything the children started that is still
// running (on POSIX, processes that went where runChild could not find them).
void endLeftovers();

}  // namespace platform
