// The probe's format: the number of what the census reads of its probe (the
// documents, the deep scan's lines and the step records). Both programs are
// built with it; the probe stamps it into the step area and the census
// refuses a probe that stamps another, or none.
#pragma once

namespace scan {

// Raised whenever the probe's output or step records change so that a
// census built for the old ones would read the new ones wrong.
constexpr unsigned char kProbeFormat = 3;

}  // namespace scan
