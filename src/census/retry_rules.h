// Which results say something lasting about the module, so that the cache
// may give them back for an unchanged file, and which the machine or other
// files caused, so that the module is probed again.
#pragma once

#include "census/result.h"

namespace census {

// False for what another file, the machine or a person caused: a missing
// library or function, the Windows loader's machine errors (access denied,
// a file in use, antivirus, a refusing licence service, memory, policies), a
// probe ended by the system before it reached the module (0xC0000142,
// 0xC000012D), and a time-out with windows open, waiting for a person.
bool belongsToModule(const ModuleResult& result);

// A probe stopped at the time limit while the module was still loading, or
// before it reached the module at all: often an antivirus scan of a large
// module when many load at once, or a machine too busy to start a process
// in time (under Wine a start can take seconds). Tried once more, alone, at
// the end of the run, before it counts.
bool stoppedWhileLoading(const ModuleResult& result);

// The probe had windows open at the time limit: a licence or activation
// dialog waiting for a person, not a hang.
bool waitedForAPerson(const ModuleResult& result);

}  // namespace census
