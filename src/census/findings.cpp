#include "census/findings.h"

#include "census/diagnosis/diagnosis.h"
#include "census/document_scan.h"
#include "census/moduleinfo/moduleinfo.h"

namespace census {

void addDiagnosis(const Module& module, ModuleResult& result) {
  if (result.status == Status::ok || !result.reason.empty()) return;
  Diagnosis diagnosis = diagnose(module, result);
  result.reason = std::move(diagnosis.reason);
  result.detail = std::move(diagnosis.detail);
}

void addFindings(const Module& module, ModuleResult& result) {
  result.notes.clear();
  if (result.status == Status::ok) {
    const DocumentFacts facts = examineDocument(result.document);
    if (facts.classes == JsonKind::array && facts.classCount == 0) {
      result.notes.push_back(kNoClassesNote);
    }
  }
  result.moduleinfo = checkModuleInfo(module, result.status == Status::ok ? result.document : "");
}

}  // namespace census
