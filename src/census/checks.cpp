/*
 * Keeps the outcome of each audio class's checks inside that class's stored JSON text and reads it
 * back for the diagnosis, the summary and the listing. A check the probe reported enters through
 * addCheck; one it broke off in enters through noteBrokenCheck, which takes the place from the
 * step text split by checkStep. Both write only to the last class instance, and only once its JSON
 * holds "teardown". The readers parse that text afresh at each call, so nothing is shared between
 * calls but the fixed list of check names.
 */
#include "census/checks.h"

#include <algorithm>

#include "census/deep_part.h"

namespace census {
namespace {

// Malformed text gives a discarded value rather than an exception, so callers test is_object()
// before use.
Json parsed(const std::string& text) { return Json::parse(text, nullptr, false); }

// Invalid UTF-8 is replaced, since strict dumping would throw. The output has no spaces between
// tokens, which the text search in anyCheckFailed relies on.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool knownResult(const std::string& result) {
  return result == "pass" || result == "warn" || result == "fail" || result == "skipped";
}

// An unknown name gives checkNames().size(), which callers test for.
std::size_t placeOf(const std::string& check) {
  const auto& names = checkNames();
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), check) - names.begin());
}

std::string textOf(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// The order matters: addCheck refuses a check that comes before one already held, and
// noteBrokenCheck marks all later names as skipped.
const std::vector<std::string>& checkNames() {
  static const std::vector<std::string> names = {"sampleSizes",  "buses",   "state",
                                                 "processing",   "latency", "tail",
                                                 "reactivation", "notes",   "cpu"};
  return names;
}

bool isCheckLine(const Json& line) { return line.find("check") != line.end(); }

// Gaps in the order are accepted, repeats are not: after "buses" (place 1), "latency" (4) is added
// but a second "buses" is refused.
bool addCheck(const Json& line, DeepPart& deep) {
  const auto index = line.find("class");
  if (index == line.end() || !index->is_number_unsigned() || deep.instances.empty() ||
      deep.instances.back().classIndex != index->get<std::size_t>()) {
    return false;
  }
  const std::string check = textOf(line, "check");
  if (placeOf(check) >= checkNames().size() || !knownResult(textOf(line, "result")) ||
      !line.contains("detail") || !line["detail"].is_string()) {
    return false;
  }
  // A parsed copy is edited, so a refusal further down leaves the stored text as it was.
  Json instance = parsed(deep.instances.back().json);
  if (!instance.is_object() || !instance.contains("teardown")) return false;  // it comes first
  Json& checks = instance["checks"];
  if (checks.is_null()) checks = Json::array();
  // In the probe's order, each once.
  if (!checks.empty() && placeOf(textOf(checks.back(), "check")) >= placeOf(check)) return false;
  Json entry = Json::object();
  // The class index is dropped because the instance already holds it; other keys are kept, even
  // ones unknown here.
  for (auto& [key, value] : line.items()) {
    if (key != "class") entry[key] = value;
  }
  checks.push_back(std::move(entry));
  deep.instances.back().json = dump(instance);
  return true;
}

// Splits "buses [mono]: process" into "buses", "mono" and "process"; the case may be absent, as in
// "buses: process". A bare name with no separator is refused. After false the outputs may be
// partly filled.
bool checkStep(const std::string& call, std::string& check, std::string& caseName,
               std::string& inCall) {
  const std::size_t end = call.find_first_of(" :");
  if (end == std::string::npos) return false;
  check = call.substr(0, end);
  if (placeOf(check) >= checkNames().size()) return false;
  caseName.clear();
  inCall.clear();
  std::size_t rest = end;
  if (call.compare(end, 2, " [") == 0) {
    const std::size_t close = call.find("]", end);
    caseName =
        call.substr(end + 2, close == std::string::npos ? std::string::npos : close - end - 2);
    // Text cut inside the case still counts: "buses [mo" gives the case "mo" and no inner call.
    if (close == std::string::npos) return true;
    rest = close + 1;
  }
  if (call.compare(rest, 2, ": ") != 0) return rest == call.size();  // cut after the case
  inCall = call.substr(rest + 2);
  return true;
}

bool brokeInCheck(const std::string& step) {
  std::size_t index = 0;
  std::string call, check, caseName, inCall;
  return deepStep(step, index, call) && checkStep(call, check, caseName, inCall);
}

bool noteBrokenCheck(std::size_t classIndex, const std::string& call, const std::string& status,
                     DeepPart& deep) {
  std::string check, caseName, inCall;
  if (!checkStep(call, check, caseName, inCall) || deep.instances.empty() ||
      deep.instances.back().classIndex != classIndex) {
    return false;
  }
  Json instance = parsed(deep.instances.back().json);
  if (!instance.is_object() || !instance.contains("teardown")) return false;
  Json& checks = instance["checks"];
  if (checks.is_null()) checks = Json::array();
  // With status "timeout", the call "buses [mono]: process" gives "hung in process, case mono";
  // without the inner call it is "hung in case mono".
  const std::string what = status == "timeout" ? "hung" : status;
  std::string detail = what;
  if (!inCall.empty()) detail += " in " + inCall;
  if (!caseName.empty()) detail += (inCall.empty() ? " in case " : ", case ") + caseName;
  checks.push_back({{"check", check}, {"result", "fail"}, {"detail", detail}, {"status", status}});
  // Checks after the broken one get an entry too, so a break in "notes" adds "cpu" as skipped.
  for (std::size_t place = placeOf(check) + 1; place < checkNames().size(); ++place) {
    checks.push_back({{"check", checkNames()[place]},
                      {"result", "skipped"},
                      {"detail", "not reached: the probe " + what + " in an earlier check"}});
  }
  deep.instances.back().json = dump(instance);
  return true;
}

namespace {

// The first failed check of a class, or null.
const Json* firstFailed(const Json& instance) {
  const auto checks = instance.find("checks");
  if (checks == instance.end() || !checks->is_array()) return nullptr;
  for (const Json& check : *checks) {
    // The pointer leads into the caller's JSON, which must outlive it.
    if (textOf(check, "result") == "fail") return &check;
  }
  return nullptr;
}

}  // namespace

bool anyCheckFailed(const DeepPart& deep) {
  for (const ClassInstance& instance : deep.instances) {
    // A cheap search spares parsing classes without a failure; a match may lie elsewhere in the
    // JSON, so the parsed checks decide.
    if (instance.json.find("\"result\":\"fail\"") == std::string::npos) continue;
    const Json json = parsed(instance.json);
    if (json.is_object() && firstFailed(json)) return true;
  }
  return false;
}

// Only the first failure in class order is told; with none, the diagnosis is empty.
Diagnosis diagnoseChecks(const ModuleResult& result) {
  for (const ClassInstance& instance : result.deep.instances) {
    const Json json = parsed(instance.json);
    if (!json.is_object()) continue;
    const Json* failed = firstFailed(json);
    if (!failed) continue;
    return {textOf(*failed, "check"), "The check '" + textOf(*failed, "check") + "' failed on " +
                                          classLabel(result.document, instance.classIndex) + ": " +
                                          textOf(*failed, "detail") + "."};
  }
  return {};
}

// Skipped checks are not counted. Each failed name is listed once though every failure counts:
// "buses" failing in two classes and "tail" in one may give "15 pass, 3 fail: buses, tail".
std::string checksSummary(const DeepPart& deep) {
  std::size_t pass = 0, warn = 0, fail = 0;
  std::vector<std::string> failed;
  bool any = false;
  for (const ClassInstance& instance : deep.instances) {
    const Json json = parsed(instance.json);
    const auto checks = json.is_object() ? json.find("checks") : json.end();
    if (!json.is_object() || checks == json.end() || !checks->is_array()) continue;
    any = true;
    for (const Json& check : *checks) {
      const std::string result = textOf(check, "result");
      pass += result == "pass";
      warn += result == "warn";
      if (result != "fail") continue;
      ++fail;
      const std::string name = textOf(check, "check");
      if (std::find(failed.begin(), failed.end(), name) == failed.end()) failed.push_back(name);
    }
  }
  // Empty text means no class holds checks, as distinct from "0 pass".
  if (!any) return {};
  std::string text = std::to_string(pass) + " pass";
  if (warn) text += ", " + std::to_string(warn) + " warn";
  if (fail) text += ", " + std::to_string(fail) + " fail";
  for (std::size_t i = 0; i < failed.size(); ++i) text += (i ? ", " : ": ") + failed[i];
  return text;
}

// Text that cannot be parsed or holds no checks gives no lines; a missing field leaves its part
// empty.
std::vector<std::string> checkLines(const std::string& instanceJson) {
  std::vector<std::string> lines;
  const Json json = parsed(instanceJson);
  const auto checks = json.is_object() ? json.find("checks") : json.end();
  if (!json.is_object() || checks == json.end() || !checks->is_array()) return lines;
  for (const Json& check : *checks) {
    lines.push_back(textOf(check, "check") + ": " + textOf(check, "result") + ": " +
                    textOf(check, "detail"));
  }
  return lines;
}

}  // namespace census
