#include "census/diagnosis/load_failure.h"

#include "platform/process.h"

namespace census {

Diagnosis diagnoseLoadFailure(const Module& module, const ModuleResult& result) {
  std::string detail = "The system could not load " + platform::toUtf8(module.file);
  const Json document = Json::parse(result.document, nullptr, false);
  if (document.is_object() && document.contains("message") && document["message"].is_string()) {
    detail += ": " + document["message"].get<std::string>();
  }
  return {"load-failed", detail + "."};
}

}  // namespace census
