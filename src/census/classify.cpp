#include "census/classify.h"

#include "scan/probe.h"

namespace census {
namespace {

// The document is one JSON value, maybe followed by the line end (CRLF on
// Windows); anything else on standard output makes it unreadable.
Json parseDocument(const std::string& out) {
  Json document = Json::parse(repairUtf8(out), nullptr, false);
  return document.is_discarded() ? Json() : document;
}

bool isReport(const Json& document) {
  return document.is_object() && document.contains("vendor") && document["vendor"].is_string() &&
         document.contains("classes") && document["classes"].is_array();
}

// The status an error document names, or bad output for anything else.
Status errorStatus(const Json& document) {
  if (!document.is_object() || !document.contains("error") || !document["error"].is_string()) {
    return Status::badOutput;
  }
  const std::string kind = document["error"].get<std::string>();
  if (kind == "load") return Status::load;
  if (kind == "nofactory") return Status::nofactory;
  if (kind == "factory") return Status::factory;
  return Status::badOutput;
}

Status statusOf(const platform::ChildRun& run, const Json& document) {
  using End = platform::ChildRun::End;
  if (run.end == End::timedOut) return Status::timeout;
  if (run.end == End::signalled) return Status::crashed;
  if (run.code == 0) return isReport(document) ? Status::ok : Status::badOutput;
  if (run.code == 1) return errorStatus(document);
  if (run.code == 2) return Status::badOutput;  // the probe was given its argument
  return Status::crashed;
}

}  // namespace

ModuleResult classify(const std::string& path, const platform::ChildRun& run) {
  ModuleResult result;
  result.path = path;
  const Json document = parseDocument(run.out);
  if (!document.is_null()) {
    result.document = document.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  result.status = statusOf(run, document);
  result.signalled = run.end == platform::ChildRun::End::signalled;
  result.code = run.code;
  result.seconds = run.seconds;
  result.stderrText = repairUtf8(run.err);
  if (result.status == Status::crashed &&
      (run.outOfMemory || run.err.find(scan::kOutOfMemoryNote) != std::string::npos)) {
    result.stderrText = std::string(kOutOfMemoryNote) + result.stderrText;
  }
  result.stderrCut = run.errCut;
  return result;
}

}  // namespace census
