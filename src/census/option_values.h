// The values of the census's options as people write them, each read in
// full: "4", "2.5", not "4x" or " 4".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace census {

// A whole number of probes from 1 to 1024.
bool parseJobs(const std::string& text, unsigned& jobs);

// A number of seconds from 0.001 to 1000000, in decimal ("30", "0.5",
// "1e3"); no infinity, no NaN, no hex.
bool parseSeconds(const std::string& text, double& seconds);

// The same from 0 (--wait 0: no waiting at all).
bool parseWait(const std::string& text, double& seconds);

// The option of `known` that `given` (an unknown "--jsn") most likely meant:
// one or two letters off, or the start of exactly one. Nothing when none is
// near, or `given` is no option.
std::optional<std::string> nearestOption(const std::string& given,
                                         const std::vector<std::string>& known);

}  // namespace census
