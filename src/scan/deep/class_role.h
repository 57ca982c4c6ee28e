// What a class is for a host's plug-in list (instrument, effect, MIDI
// effect, generator, analyzer), from its sub-categories and its buses, and
// the problem a host meets when the two disagree. Plain data in, words out.
#pragma once

#include <string>

#include "report/instance_record.h"

namespace scan {

struct ClassRole {
  std::string role;     // empty when neither the sub-categories nor the buses say
  std::string problem;  // empty when they agree, or the sub-categories say nothing
};

// The role the sub-categories ("Fx|Dynamics|Mono") name: "instrument",
// "analyzer", "generator", "effect", or empty where none says.
std::string roleOfSubCategories(const std::string& subCategories);

// `subCategories` as the report gives them, "Fx|Dynamics|Mono".
ClassRole classRole(const std::string& subCategories, const report::InstanceRecord& record);

}  // namespace scan
