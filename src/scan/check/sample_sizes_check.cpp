// sampleSizes: at least one of the two sample sizes is offered.
#include "scan/check/checks.h"

namespace scan {

// Fills in the state that other checks depend on, so it has to run before them: checkProcessing
// and checkReactivation skip when runnable is false, and checkReactivation takes its sample size
// from wide.
report::CheckRecord checkSampleSizes(CheckContext& context, CheckState& state) {
  const report::InstanceRecord& facts = *context.facts;
  state.runnable = facts.sample32 || facts.sample64;
  state.wide = context.onlyWide();
  std::vector<std::string> sizes;
  if (facts.sample32) sizes.push_back("32");
  if (facts.sample64) sizes.push_back("64");
  report::CheckRecord record =
      state.runnable
          ? checkOutcome("sampleSizes", "pass",
                         facts.sample32 && facts.sample64 ? "processes 32- and 64-bit samples"
                         : facts.sample32                 ? "processes 32-bit samples"
                                                          : "processes 64-bit samples only")
          : checkOutcome("sampleSizes", "fail",
                         "offers neither 32- nor 64-bit samples: no host can run it");
  // Recorded on failure too, where the list is empty; otherwise it holds "32", "64" or both, in
  // that order.
  record.measureTexts("sizes", sizes);
  return record;
}

}  // namespace scan
