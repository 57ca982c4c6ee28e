#include "census/findings.h"

#include <string_view>

#include "census/deep_part.h"
#include "census/diagnosis/diagnosis.h"
#include "census/moduleinfo/moduleinfo.h"

namespace census {
namespace {

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Without a pass over a report that may be hundreds of megabytes: a compact
// report ends with its "classes" member, and there the quote before
// "classes" follows a comma or the opening brace, so it is no escaped quote
// inside a string.
bool listsNoClasses(std::string_view report) {
  return endsWith(report, ",\"classes\":[]}") || endsWith(report, "{\"classes\":[]}");
}

}  // namespace

void addDiagnosis(const Module& module, ModuleResult& result) {
  if (result.status == Status::ok || !result.reason.empty()) return;
  Diagnosis diagnosis = diagnose(module, result);
  result.reason = std::move(diagnosis.reason);
  result.detail = std::move(diagnosis.detail);
}

void addFindings(const Module& module, ModuleResult& result) {
  result.notes.clear();
  if (result.status == Status::ok) {
    if (listsNoClasses(result.document)) result.notes.push_back(kNoClassesNote);
    if (brokenDeepShownPlain(result)) result.notes.push_back(brokenDeepNote(result));
  }
  // The report is handed over, never copied: it may be hundreds of megabytes.
  static const std::string kNoReport;
  result.moduleinfo =
      checkModuleInfo(module, reportIsWhole(result.status) ? result.document : kNoReport);
}

}  // namespace census
