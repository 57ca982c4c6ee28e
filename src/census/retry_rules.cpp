/*
 * Sorts results by cause, going by their reason, status, step, exit code, standard error and
 * document. belongsToModule is built from four separate tests, and a single match is enough to
 * rule the module out. The tests only read the result, so they may be asked in any order.
 */
#include "census/retry_rules.h"

#include "census/classify.h"
#include "census/diagnosis/machine_load_errors.h"
#include "platform/module_files.h"
#include "scan/steps.h"

namespace census {
namespace {

bool dependsOnOtherFiles(const std::string& reason) {
  return reason == "missing-dependency" || reason == "unresolved-symbol";
}

// The code a load error document gives, or none.
bool loadErrorCode(const ModuleResult& result, std::uint32_t& code) {
  // With exceptions turned off, text that is not JSON gives a discarded value, which is no object,
  // so a bad document ends in false instead of a throw.
  const Json document = Json::parse(result.document, nullptr, false);
  if (!document.is_object()) return false;
  const auto found = document.find("code");
  if (found == document.end() || !found->is_number_unsigned()) return false;
  code = found->get<std::uint32_t>();
  return true;
}

bool refusedByMachine(const ModuleResult& result) {
  std::uint32_t code = 0;
  // The codes are the Windows loader's; elsewhere they are errno values.
  return platform::kNativeImage.pe && result.status == Status::load &&
         loadErrorCode(result, code) && isMachineLoadError(code);
}

// With a step past loading recorded, the same exit code counts as the module's own.
bool endedBeforeTheModule(const ModuleResult& result) {
  // Windows exception codes; a POSIX exit status never reaches them.
  return platform::kNativeImage.pe && result.status == Status::crashed && !result.signalled &&
         isMachineExitCode(result.code) && (result.step.empty() || result.step == scan::kStepLoad);
}

}  // namespace

bool waitedForAPerson(const ModuleResult& result) {
  return result.status == Status::timeout &&
         result.stderrText.find(kWaitingForPersonNote) != std::string::npos;
}

bool belongsToModule(const ModuleResult& result) {
  return !dependsOnOtherFiles(result.reason) && !refusedByMachine(result) &&
         !endedBeforeTheModule(result) && !waitedForAPerson(result);
}

// Can hold together with belongsToModule: neither answer implies the other.
bool stoppedWhileLoading(const ModuleResult& result) {
  return result.status == Status::timeout &&
         (result.step == scan::kStepLoad || result.step.empty());
}

}  // namespace census
