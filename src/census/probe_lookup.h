// Where the census finds its probe: the one --probe names, else the one
// VSTCENSUS_PROBE names, else the one installed beside the census, else the
// one in ../libexec/vstcensus/ from the census's folder, where packages put
// it. A named probe that is no file is an error naming it, never a reason
// to fall back on another: the person meant that one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace census {

constexpr char kProbeVariable[] = "VSTCENSUS_PROBE";

struct ProbePlaces {
  platform::NativeString option;                  // --probe PATH, absolute; empty when not given
  platform::NativeString variable;                // VSTCENSUS_PROBE, absolute; empty when not set
  std::vector<platform::NativeString> installed;  // beside the census, then libexec
};

// Why a path cannot be the probe ("missing", "a folder", the system's
// words); empty when it is a file.
using ProbeCheck = std::function<std::string(const platform::NativeString& path)>;

struct ProbeChoice {
  platform::NativeString probe;
  std::string problem;  // empty when `probe` was found
};

ProbeChoice chooseProbe(const ProbePlaces& places, const ProbeCheck& check);

// The places on this system, for `option` as given (empty: not given), and
// the probe chosen among them.
ProbeChoice findProbe(const platform::NativeString& option);

}  // namespace census
