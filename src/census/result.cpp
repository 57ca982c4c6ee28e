/*
 * Writes a module's result as JSON text and reads cached text back into a result. Writing builds
 * the text piece by piece in a fixed member order and passes it to a sink, so a large document
 * goes out without being copied into the surrounding string; resultJson is the same writer with a
 * sink that collects the pieces. Reading goes through a parsed value in resultFromJson, or
 * straight over the raw text for a deep part in deepPartFromText, which depends on the exact
 * member order deepPartJson writes. Both directions share one table of status names, and both
 * readers refuse input of the wrong shape by returning false, when the target may already be
 * partly filled.
 */
#include "census/result.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

#include "census/deep_part.h"
#include "census/document_scan.h"
#include "census/json_nesting.h"
#include "census/json_span.h"
#include "census/utc_time.h"

namespace census {
namespace {

// Read in both directions, by statusName and by statusFromName: a name changed here changes what
// is written and also which already written results are still accepted.
const std::pair<Status, const char*> kStatusNames[] = {
    {Status::ok, "ok"},
    {Status::load, "load"},
    {Status::nofactory, "nofactory"},
    {Status::factory, "factory"},
    {Status::instance, "instance"},
    {Status::crashed, "crashed"},
    {Status::timeout, "timeout"},
    {Status::badOutput, "bad-output"},
    {Status::missing, "missing"},
    {Status::checkFailed, "check-failed"},
};
// Compares counts: raising kStatusCount without adding a row above, or adding a row without
// raising it, stops the build.
static_assert(std::size(kStatusNames) == kStatusCount, "every status has its name, in order");

}  // namespace

const char* statusName(Status status) {
  for (const auto& [value, name] : kStatusNames) {
    if (value == status) return name;
  }
  // Reached only for a value that has no row in the table, such as an integer cast to Status.
  return "bad-output";
}

bool statusFromName(const std::string& name, Status& status) {
  for (const auto& [value, text] : kStatusNames) {
    if (name == text) {
      status = value;
      return true;
    }
  }
  // `status` is left as it was when the name is unknown.
  return false;
}

const char* changeName(Change change) {
  switch (change) {
    case Change::fresh:
      return "new";
    case Change::changed:
      return "changed";
    case Change::same:
      return "same";
    // Leaves the switch for the shared return below, which also serves a value outside the
    // enumeration. With no default label, a compiler can warn when a new enumerator is not
    // handled.
    case Change::unknown:
      break;
  }
  return "unknown";
}

std::string quoteJson(const std::string& text) {
  // Printable ASCII with no quote or backslash is written as it is: most
  // paths and names, quoted without building a JSON value for each.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    // Bytes of 0x80 and up fail this test whether char is signed (they are negative, so below
    // 0x20) or unsigned (they are above 0x7f), so text beyond ASCII takes the slower path below,
    // where its UTF-8 is checked.
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (plain) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    return quoted.append(1, '"').append(text).append(1, '"');
  }
  // The replace handler puts U+FFFD where the UTF-8 is ill-formed; the default handler would throw
  // instead.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

const char* moduleInfoStateName(ModuleInfoCheck::State state) {
  switch (state) {
    case ModuleInfoCheck::State::matches:
      return "matches";
    case ModuleInfoCheck::State::differs:
      return "differs";
    case ModuleInfoCheck::State::unreadable:
      return "unreadable";
    case ModuleInfoCheck::State::unchecked:
      return "unchecked";
    case ModuleInfoCheck::State::absent:
      break;
  }
  return "absent";
}

}  // namespace

// Joins the parts with "; " and ends with a full stop. With `said` "It will be skipped" and one
// command `x` whose purpose is "to try it again", the result is "It will be skipped; to try it
// again: `x`." With nothing said, the first command starts the sentence without a separator.
std::string nextStepText(const NextStep& step) {
  std::string text = step.said;
  for (const NextCommand& command : step.commands) {
    text += (text.empty() ? "" : "; ") + command.purpose + ": `" + command.command + "`";
  }
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a byte beyond ASCII can be where char is signed.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text.empty() ? text : text + ".";
}

// Each member brings its own leading comma, so the text can only be appended after another member
// of an open object, as writeResultJson does.
std::string findingsJson(const ModuleResult& result) {
  std::string json;
  if (!result.notes.empty()) json += ",\"notes\":" + Json(result.notes).dump();
  const ModuleInfoCheck& check = result.moduleinfo;
  if (check.state != ModuleInfoCheck::State::absent) {
    Json info = Json::object();
    info["state"] = moduleInfoStateName(check.state);
    info["file"] = check.file;
    if (check.state == ModuleInfoCheck::State::differs) {
      info["differences"] = Json::array();
      for (const ModuleInfoDifference& difference : check.differences) {
        info["differences"].push_back({{"cid", difference.classId},
                                       {"field", difference.field},
                                       {"moduleinfo", difference.moduleinfo},
                                       {"factory", difference.factory}});
      }
      if (check.moreDifferences > 0) info["moreDifferences"] = check.moreDifferences;
    }
    if (check.state == ModuleInfoCheck::State::unreadable) info["why"] = check.why;
    json += ",\"moduleinfo\":" + info.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (!check.compatibility.is_null()) {
    json += ",\"compatibility\":" +
            check.compatibility.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (!result.conflicts.empty()) {
    // The first separator also opens the member and its list; after one conflict it becomes a
    // plain comma. The text "]" below closes what this opened, so both depend on the list not
    // being empty.
    const char* separator = ",\"conflicts\":[";
    for (const ClassConflict& conflict : result.conflicts) {
      json += separator;
      json += "{\"cid\":" + quoteJson(conflict.classId) +
              ",\"declarations\":" + std::to_string(conflict.classes) + "}";
      separator = ",";
    }
    json += "]";
  }
  return json;
}

namespace {

// The deep part as the cache keeps it; the output puts it in the document.
std::string deepPartJson(const DeepPart& deep) {
  // The order finished, entryRefused, instances is what deepPartFromText matches literally, with
  // no spaces; a change to either one has to be made in both. Each instance's JSON is inserted
  // unquoted, so it must already be a complete JSON value.
  std::string json = ",\"deep\":{\"finished\":";
  json += deep.finished ? "true" : "false";
  if (!deep.entryRefused.empty()) json += ",\"entryRefused\":" + quoteJson(deep.entryRefused);
  json += ",\"instances\":[";
  const char* separator = "";
  for (const ClassInstance& instance : deep.instances) {
    json += separator;
    json += "{\"class\":" + std::to_string(instance.classIndex) + ",\"instance\":" + instance.json +
            "}";
    separator = ",";
  }
  return json + "]}";
}

bool deepPartFromJson(const Json& json, DeepPart& deep) {
  // Calling find before the is_object test below is sound: on a value that is not an object it
  // returns end().
  const auto finished = json.find("finished");
  const auto instances = json.find("instances");
  if (!json.is_object() || finished == json.end() || !finished->is_boolean() ||
      instances == json.end() || !instances->is_array()) {
    return false;
  }
  deep.asked = true;
  deep.finished = finished->get<bool>();
  const auto refused = json.find("entryRefused");
  if (refused != json.end()) {
    // An entry point that refused made no class, so a refusal together with a list that is not
    // empty is a contradiction.
    if (!refused->is_string() || !instances->empty()) return false;
    deep.entryRefused = refused->get<std::string>();
  }
  for (const Json& item : *instances) {
    const auto index = item.is_object() ? item.find("class") : item.end();
    const auto instance = item.is_object() ? item.find("instance") : item.end();
    // In the report's order, each led by its status, as the probe's lines came.
    if (index == item.end() || !index->is_number_unsigned() || instance == item.end() ||
        !instance->is_object() || instance->empty() || instance->begin().key() != "status" ||
        (!deep.instances.empty() && *index <= deep.instances.back().classIndex)) {
      return false;
    }
    // The indices have to rise strictly: 0, 2, 5 is accepted, while 2, 2 or 5, 2 is refused. The
    // key test above relies on Json being the ordered variant, which keeps "status" first if it
    // was first in the text.
    deep.instances.push_back({index->get<std::size_t>(),
                              instance->dump(-1, ' ', false, Json::error_handler_t::replace)});
  }
  return true;
}

// An unsigned decimal number as JSON writes one, or false.
bool indexFromText(std::string_view text, std::size_t& index) {
  // Eighteen digits stay below 10^18, so the sum cannot overflow a 64-bit index. "0" passes, while
  // "07" and an empty text do not.
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return false;
  index = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

// The file loaded, its stamp and, when a cache was read, its change.
std::string keyJson(const FileKey& key) {
  std::string json = ",\"file\":" + quoteJson(key.file.path);
  // The hex digits of pathBytes need no escaping, so they skip quoteJson.
  if (!key.file.pathBytes.empty()) json += ",\"fileBytes\":\"" + key.file.pathBytes + "\"";
  json += ",\"size\":" + std::to_string(key.size) + ",\"modified\":" + std::to_string(key.modified);
  if (key.change != Change::unknown)
    json += ",\"change\":\"" + std::string(changeName(key.change)) + "\"";
  return json;
}

}  // namespace

namespace {

// Takes `literal` off the front of `text`; false, leaving it, where it is
// not there.
bool take(std::string_view& text, std::string_view literal) {
  // substr cuts at the end of the text, so a text shorter than the literal compares unequal
  // instead of reading past its end.
  if (text.substr(0, literal.size()) != literal) return false;
  text.remove_prefix(literal.size());
  return true;
}

// One class of the list, `{"class":N,"instance":{"status":...}}`, taken off
// the front of `list`; false where the text is not one.
bool takeInstance(std::string_view& list, ClassInstance& instance) {
  if (!take(list, "{\"class\":")) return false;
  // When the rest of the list is digits only, find_first_not_of gives npos, which min turns into
  // the list's length. No digits at all gives an empty number, which indexFromText refuses.
  const std::size_t digits = std::min(list.find_first_not_of("0123456789"), list.size());
  if (!indexFromText(list.substr(0, digits), instance.classIndex)) return false;
  list.remove_prefix(digits);
  if (!take(list, ",\"instance\":")) return false;
  const std::size_t end = jsonValueEnd(list, 0);
  if (end == kNoJsonEnd) return false;
  const std::string_view value = list.substr(0, end);
  list.remove_prefix(end);
  // Led by its status, as the probe's lines came.
  if (!take(list, "}") || value.compare(0, 10, "{\"status\":") != 0) return false;
  // Copied, since `value` only views the caller's text.
  instance.json = std::string(value);
  return true;
}

}  // namespace

bool deepPartFromText(std::string_view text, DeepPart& deep, DeepRead read) {
  deep = DeepPart();
  // The text goes to the output as it is, so it must be JSON: one pass over
  // the whole part checks it, and every class's facts with it, since each
  // is a value inside it. What follows only finds where things lie.
  if (read == DeepRead::classes) {
    // The part sits inside a row, which adds one level around it, so a depth equal to the limit is
    // already too deep.
    const DocumentFacts facts = examineDocument(text);
    if (!facts.valid || facts.depth >= kMaxJsonNesting) return false;
  }
  // In the order deepPartJson writes it, the list last, so that the outline
  // is read without passing over the list.
  std::string_view rest = text;
  if (!take(rest, "{\"finished\":")) return false;
  deep.finished = take(rest, "true");
  if (!deep.finished && !take(rest, "false")) return false;
  if (take(rest, ",\"entryRefused\":")) {
    // Checking for the quote first means jsonValueEnd is only asked about a string.
    const std::size_t end = rest.empty() || rest[0] != '"' ? kNoJsonEnd : jsonValueEnd(rest, 0);
    if (end == kNoJsonEnd) return false;
    // Parsed without exceptions: a malformed literal gives a discarded value, which the is_string
    // test below refuses.
    const Json name = Json::parse(rest.begin(), rest.begin() + end, nullptr, false);
    rest.remove_prefix(end);
    // Refused, the entry point made no class.
    if (!name.is_string() || rest != ",\"instances\":[]}") return false;
    deep.entryRefused = name.get<std::string>();
    deep.asked = true;
    return true;
  }
  if (!take(rest, ",\"instances\":[") || rest.size() < 2 || rest.substr(rest.size() - 2) != "]}") {
    return false;
  }
  deep.asked = true;
  // The outline leaves `instances` empty and has looked only at the list's opening and closing
  // characters, not at what lies between them.
  if (read == DeepRead::outline) return true;
  std::string_view list = rest.substr(0, rest.size() - 2);
  while (!list.empty()) {
    ClassInstance instance;
    // In the report's order.
    if (!takeInstance(list, instance) ||
        (!deep.instances.empty() && instance.classIndex <= deep.instances.back().classIndex) ||
        (!list.empty() && (!take(list, ",") || list.empty()))) {
      // A comma must be followed by another class: after "A," the list is empty and the text is
      // refused, while after "A" alone the loop simply ends.
      return false;
    }
    deep.instances.push_back(std::move(instance));
  }
  return true;
}

// The pieces given to `sink`, joined in order, make one object. The sink is called once at the
// end, and also before and during the document when that is written as a value.
void writeResultJson(const ModuleResult& result, DocumentForm form, bool forOutput,
                     const TextSink& sink) {
  std::string json = "{\"path\":" + quoteJson(result.path);
  if (!result.pathBytes.empty()) json += ",\"pathBytes\":\"" + result.pathBytes + "\"";
  json += ",\"status\":\"" + std::string(statusName(result.status)) + "\"";
  // A probe killed at its time limit has neither an exit status nor a signal
  // of its own; a missing path had no probe at all.
  if (result.status != Status::timeout && result.status != Status::missing &&
      !brokenDeepShownPlain(result)) {
    json += result.signalled ? ",\"signal\":" : ",\"exit\":";
    json += std::to_string(result.code);
  }
  json += ",\"seconds\":" + Json(result.seconds).dump() + ",\"limit\":" + Json(result.limit).dump();
  if (result.memoryLimit != 0) json += ",\"memoryLimit\":" + std::to_string(result.memoryLimit);
  if (result.measured != 0) json += ",\"measured\":\"" + utcText(result.measured) + "\"";
  if (!result.step.empty()) json += ",\"step\":" + quoteJson(result.step);
  if (!result.reason.empty()) {
    json += ",\"reason\":" + quoteJson(result.reason) + ",\"detail\":" + quoteJson(result.detail);
  }
  json += ",\"document\":";
  if (result.document.empty() || form == DocumentForm::apart) {
    json += "null";
  } else if (form == DocumentForm::value) {
    // What has been built so far must go out before the document, and is cleared afterwards so
    // that the last call does not send it twice.
    sink(json);
    writeDocumentWithInstances(result, sink);
    json.clear();
  } else {
    json += quoteJson(result.document);
  }
  // In the value form the deep part is not a member of its own. Where it was not asked for,
  // nothing is written, and a reader finding no "deep" leaves `asked` false.
  if (form != DocumentForm::value && result.deep.asked) json += deepPartJson(result.deep);
  json += ",\"stderr\":" + quoteJson(result.stderrText);
  if (result.stderrCut) json += ",\"stderrCut\":true";
  if (forOutput) {
    if (result.key) json += keyJson(*result.key);
    json += findingsJson(result);
    if (!result.next.empty()) json += ",\"next\":" + quoteJson(nextStepText(result.next));
    if (result.blocked) json += ",\"blocked\":true";
    json += result.cached ? ",\"cached\":true" : ",\"cached\":false";
  }
  sink(json + "}");
}

std::string resultJson(const ModuleResult& result, DocumentForm form, bool forOutput) {
  std::string json;
  writeResultJson(result, form, forOutput, [&](std::string_view piece) { json += piece; });
  return json;
}

// path, status, seconds, limit, document and stderr are required; the others may be absent and
// then get their empty or zero value. Types are tested before any get, which would throw on a
// mismatch.
bool resultFromJson(const Json& json, ModuleResult& result) {
  if (!json.is_object()) return false;
  const auto path = json.find("path");
  const auto status = json.find("status");
  const auto seconds = json.find("seconds");
  const auto document = json.find("document");
  const auto stderrText = json.find("stderr");
  const auto stderrCut = json.find("stderrCut");
  const auto pathBytes = json.find("pathBytes");
  const auto limit = json.find("limit");
  const auto step = json.find("step");
  const auto reason = json.find("reason");
  const auto detail = json.find("detail");
  const auto memoryLimit = json.find("memoryLimit");
  const auto measured = json.find("measured");
  // Cleared first, because the test below fills it through utcFromText as a side effect.
  result.measured = 0;
  if ((measured != json.end() &&
       (!measured->is_string() || !utcFromText(measured->get<std::string>(), result.measured))) ||
      (memoryLimit != json.end() && !memoryLimit->is_number_unsigned()) ||
      (step != json.end() && !step->is_string()) ||
      (reason != json.end() && !reason->is_string()) ||
      (detail != json.end() && !detail->is_string())) {
    return false;
  }
  // A document has to be a string or null here, so a result written in the value form with its
  // document as an object is refused.
  if (path == json.end() || !path->is_string() ||
      (pathBytes != json.end() && !pathBytes->is_string()) || limit == json.end() ||
      !limit->is_number() || status == json.end() || !status->is_string() ||
      seconds == json.end() || !seconds->is_number() || document == json.end() ||
      !(document->is_string() || document->is_null()) || stderrText == json.end() ||
      !stderrText->is_string() || (stderrCut != json.end() && !stderrCut->is_boolean())) {
    return false;
  }
  if (!statusFromName(status->get<std::string>(), result.status)) return false;
  const auto exit = json.find("exit");
  const auto signal = json.find("signal");
  // "exit" wins when both are present. `signalled` then comes from comparing iterators: it is true
  // only when the code was taken from "signal".
  const auto code = exit != json.end() ? exit : signal;
  if (code != json.end()) {
    if (!code->is_number_unsigned()) return false;
    result.signalled = code == signal;
    result.code = code->get<std::uint32_t>();
  } else if (result.status != Status::timeout) {
    return false;
  }
  result.document = document->is_string() ? document->get<std::string>() : "";
  // The text goes to the output as it is, so it must be JSON, and no deeper
  // than a probe's document may be. JSON has no raw zero byte, and the
  // parser would stop at one, taking what follows it for nothing.
  if (!result.document.empty() &&
      (result.document.find('\0') != std::string::npos || !nestsWithin(result.document) ||
       !Json::accept(result.document))) {
    return false;
  }
  result.path = path->get<std::string>();
  result.pathBytes = pathBytes != json.end() ? pathBytes->get<std::string>() : "";
  result.seconds = seconds->get<double>();
  result.limit = limit->get<double>();
  result.memoryLimit = memoryLimit != json.end() ? memoryLimit->get<std::uint64_t>() : 0;
  result.stderrText = stderrText->get<std::string>();
  result.stderrCut = stderrCut != json.end() && stderrCut->get<bool>();
  result.step = step != json.end() ? step->get<std::string>() : "";
  result.reason = reason != json.end() ? reason->get<std::string>() : "";
  result.detail = detail != json.end() ? detail->get<std::string>() : "";
  const auto deep = json.find("deep");
  // Emptied before reading, since deepPartFromJson appends to `instances` and checks each index
  // against the last one already there.
  result.deep = DeepPart();
  if (deep != json.end() && !deepPartFromJson(*deep, result.deep)) return false;
  result.cached = false;
  return true;
}

}  // namespace census
