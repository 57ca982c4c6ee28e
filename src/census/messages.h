// What the census says to the person running it (standard error) and what it
// writes as its output (standard output), each flushed as it is written.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace census {

inline void say(const std::string& message) {
  platform::writeText(stderr, "vstcensus: " + message + "\n");
}

inline void writeOutput(std::string_view text) { platform::writeText(stdout, text); }

}  // namespace census
