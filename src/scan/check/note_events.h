// The notes the checks play: note on and note off as live events at a frame
// of the block, for the host's event list (host_objects.h).
#pragma once

#include <cstdint>

#include "scan/deep/vst3_instance.h"

namespace scan {

vst3::Event noteOn(std::int16_t pitch, float velocity, std::int32_t offset);
vst3::Event noteOff(std::int16_t pitch, std::int32_t offset);

}  // namespace scan
