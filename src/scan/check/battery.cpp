/*
 * Runs a fixed table of checks in order over one class, passing one context and one state through
 * them all. Each record is written before the next check starts, and an exception becomes a "fail"
 * record instead of ending the battery.
 */
#include "scan/check/battery.h"

#include "scan/check/checks.h"

namespace scan {
namespace {

using Check = report::CheckRecord (*)(CheckContext&, CheckState&);

struct NamedCheck {
  const char* name;
  Check run;
};

constexpr NamedCheck kChecks[] = {
    {"sampleSizes", checkSampleSizes},   {"buses", checkBuses},     {"state", checkState},
    {"processing", checkProcessing},     {"latency", checkLatency}, {"tail", checkTail},
    {"reactivation", checkReactivation}, {"notes", checkNotes},     {"cpu", checkCpu}};

}  // namespace

void runChecks(vst3::IPluginFactory* factory, const report::InstanceRecord& facts,
               const DeepScanSettings& settings, LineWriter write) {
  CheckContext context;
  context.factory = factory;
  context.facts = &facts;
  context.settings = &settings;
  CheckState state;
  for (const NamedCheck& check : kChecks) {
    context.check = check.name;
    context.caseName.clear();
    report::CheckRecord record;
    try {
      record = check.run(context, state);
    } catch (...) {
      // This replaces the record whole, so measures taken before the throw are lost. caseName
      // still names the case, because a CheckedInstance destroyed during unwinding skips the
      // teardown that would set it to "end".
      record = checkOutcome(
          check.name, "fail",
          "threw an exception" +
              (context.caseName.empty() ? std::string() : " in case " + context.caseName));
      // The module threw through its interface; its objects are left alone.
      state.shared.abandon();
    }
    write(report::checkLineText(facts.classIndex, record));
  }
  state.shared.drop();
}

}  // namespace scan
