// Inside the POSIX platform: finding and ending what a probe left running.
// Each probe's environment carries a mark of its own, which everything it
// starts inherits, so its descendants can be found wherever they went: out
// of its process group, into a session of their own, away from its pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace platform {

// A descriptor for the process that becomes readable when it ends, or -1
// (also where the kernel has none: before Linux 5.3).
int openPidfd(pid_t pid);

// Makes this process the child subreaper of all it starts (a process whose
// parent ends comes back to it, not to init), and drops a mark it may have
// inherited itself.
void adoptOrphans();

// "NAME=VALUE" for the environment of a new probe, unique in this process.
std::string newProbeMark();

// Whether no writer is left on `lifeline` (non-blocking), reading away what
// the probe wrote into it.
bool lifelineEnded(int lifeline);

// Kills every process that carries `mark` and waits for those that are this
// process's children, until `lifeline` (the read end of a pipe whose write
// end only the probe and its descendants hold) reports no writer left, or
// until `deadline`.
void endMarked(const std::string& mark, int lifeline,
               std::chrono::steady_clock::time_point deadline);

// Once no probe runs: kills every process that carries any probe's mark, and
// every child of this process (whatever a probe left that came back here),
// and waits for them, for at most `patience`.
void endAllMarked(std::chrono::milliseconds patience);

}  // namespace platform
