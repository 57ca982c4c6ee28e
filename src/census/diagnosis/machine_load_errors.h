// The Windows loader's errors that describe the machine, not the module
// file: antivirus, locks, licence services, memory and application control.
// A module refused so is never remembered as broken: it is tried again on
// the next run.
#pragma once

#include <cstdint>
#include <string>

#include "census/diagnosis/diagnosis.h"

namespace census {

// Whether the Windows loader's error `code` is the machine's doing.
bool isMachineLoadError(std::uint32_t code);
// Its plain words for the module file `file`; empty for any other code.
Diagnosis describeMachineLoadError(std::uint32_t code, const std::string& file);

// Exit codes that end a probe when the system cannot give it what a process
// needs: a system library failing to initialise (0xC0000142, most often an
// exhausted desktop heap) and the commit limit (0xC000012D).
bool isMachineExitCode(std::uint32_t code);

}  // namespace census
