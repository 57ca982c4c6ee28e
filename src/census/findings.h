// What the census says of a result beyond its status: why a module is not
// ok, what its bundle's moduleinfo.json says against its report, and notes
// on an ok module that a host would stumble over.
#pragma once

#include "census/discovery.h"
#include "census/result.h"

namespace census {

// The factory listed no classes: a host finds nothing to use.
constexpr char kNoClassesNote[] =
    "The factory lists no classes: a host finds nothing to use in it.";

// Sets the reason and detail of a result just made, or of a cached one that
// was stored without them.
void addDiagnosis(const Module& module, ModuleResult& result);

// Sets the notes and the moduleinfo check, made anew each run since they
// depend on files the result's stamp does not cover.
void addFindings(const Module& module, ModuleResult& result);

}  // namespace census
