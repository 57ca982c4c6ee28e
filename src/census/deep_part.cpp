/*
 * Reads what a probe writes under --deep after its report, one JSON object a line, and turns it
 * into a status, a diagnosis and summary text. readDeepLines sorts the lines into checks, classes,
 * teardowns, a refused entry point and the end line, and gives up at the first that does not fit.
 * After a break, noteBrokenClass records the class it came in, takeResumedClasses adds what a
 * later run gave, and markClassesNotReached fills in the rest. Instances stay in rising class
 * index, which merging and writing rely on, and are kept as JSON text, parsed again where their
 * members are needed.
 */
#include "census/deep_part.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>

#include "census/checks.h"
#include "census/document_scan.h"
#include "scan/steps.h"

namespace census {
namespace {

// Brackets open at once, outside strings, in text already known to be JSON.
int nesting(std::string_view text) {
  // The outermost bracket counts as 1, so {"a":[{}]} gives 3. Closing brackets are not matched
  // with opening ones, which is why the text must have been found valid before.
  int depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

// The line as JSON, or a discarded value when it is not one bounded object.
Json boundedObject(std::string_view line) {
  // The length comes first, so an oversized line is not even scanned. nesting() runs after
  // examineDocument has found the text valid, and the tree is built last, when its size and depth
  // are known to be bounded.
  if (line.size() > kMostDeepLineBytes) return Json(Json::value_t::discarded);
  const DocumentFacts facts = examineDocument(line);
  if (!facts.valid || !facts.object || nesting(line) > kMostDeepNesting) {
    return Json(Json::value_t::discarded);
  }
  return Json::parse(line, nullptr, false);
}

bool isText(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string();
}

// A class's line as its `instance` value: the status first, then what the
// probe told of it; its index and ID are the report's already.
bool instanceOf(Json line, std::size_t classCount, ClassInstance& instance) {
  const auto index = line.find("class");
  if (index == line.end() || !index->is_number_unsigned() || !isText(line, "cid") ||
      !isText(line, "instance")) {
    return false;
  }
  instance.classIndex = index->get<std::size_t>();
  const std::string status = line["instance"].get<std::string>();
  // The index counts from 0 into the report's classes: of three classes, 2 is the last and 3 is
  // refused.
  if (instance.classIndex >= classCount) return false;
  // A failure must name its call and code, which diagnoseInstance puts in its sentence. The
  // statuses of broken and unreached classes are put in by noteBrokenClass and
  // markClassesNotReached, so a line that claims one is refused.
  if (status != "ok" && !(status == "failed" && isText(line, "call") && isText(line, "code"))) {
    return false;
  }
  Json value = Json::object();
  // Added before the other members because failed() compares the beginning of the dumped text.
  value["status"] = status;
  for (auto& [key, member] : line.items()) {
    if (key != "class" && key != "cid" && key != "instance") value[key] = std::move(member);
  }
  instance.json = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return true;
}

// A class's teardown line, {"class":N,"teardown":"ok"} or "failed" with its
// call and code, made the last instance's "teardown" member: "ok", or
// {"call":C,"code":K}. False when it is no such line, or not the last
// class's first.
bool isTeardownLine(const Json& line) { return line.find("teardown") != line.end(); }

// `outcome` is read without a test for end(), so the line must have passed isTeardownLine. The
// teardown can join the last instance and no other: it has to come after its own class's line and
// before the next class's.
bool addTeardown(const Json& line, DeepPart& deep) {
  const auto index = line.find("class");
  const auto outcome = line.find("teardown");
  if (index == line.end() || !index->is_number_unsigned() || !outcome->is_string() ||
      deep.instances.empty() || deep.instances.back().classIndex != index->get<std::size_t>()) {
    return false;
  }
  const std::string said = outcome->get<std::string>();
  Json teardown;
  if (said == "ok" && line.size() == 2) {
    teardown = "ok";
  } else if (said == "failed" && line.size() == 4 && isText(line, "call") && isText(line, "code")) {
    teardown = {{"call", line["call"]}, {"code", line["code"]}};
  } else {
    return false;
  }
  Json instance = Json::parse(deep.instances.back().json, nullptr, false);
  if (!instance.is_object() || instance.contains("teardown")) return false;
  instance["teardown"] = std::move(teardown);
  deep.instances.back().json = instance.dump(-1, ' ', false, Json::error_handler_t::replace);
  return true;
}

// The deepEnd line's count, or -1 when the line is no such line.
long long deepEndCount(const Json& line) {
  const auto count = line.find("deepEnd");
  if (line.size() != 1 || count == line.end() || !count->is_number_unsigned()) return -1;
  // The mask keeps the count from 0 to 2147483647, so an end line cannot give the -1 that means
  // "no end line".
  return static_cast<long long>(count->get<std::uint64_t>() & 0x7FFFFFFF);
}

// Written by instanceOf, so the status is always its first member.
bool failed(const ClassInstance& instance) {
  static const std::string kFailed = "{\"status\":\"failed\"";
  return instance.json.compare(0, kFailed.size(), kFailed) == 0;
}

Json instanceJson(const ClassInstance& instance) {
  return Json::parse(instance.json, nullptr, false);
}

// A teardown that threw: {"call":C,"code":K} (one that broke the probe has
// "status" in place of "code").
bool teardownThrew(const Json& instance) {
  const auto teardown = instance.find("teardown");
  return teardown != instance.end() && teardown->is_object() && teardown->contains("code");
}

// The text search spares a parse for an instance without a teardown object. It may also hit a
// member of that name deeper down, so teardownThrew decides on the parsed value.
bool failedOrThrew(const ClassInstance& instance) {
  return failed(instance) || (instance.json.find("\"teardown\":{") != std::string::npos &&
                              teardownThrew(instanceJson(instance)));
}

std::string textOf(const Json& object, const char* key) {
  return isText(object, key) ? object[key].get<std::string>() : std::string();
}

// Channels of the buses of one kind and direction: main, then aux.
void countChannels(const Json& buses, long long& main, long long& aux, std::size_t& count) {
  main = aux = 0;
  count = buses.is_array() ? buses.size() : 0;
  if (!buses.is_array()) return;
  for (const Json& bus : buses) {
    const auto channels = bus.find("channels");
    if (!bus.is_object() || channels == bus.end() || !channels->is_number_integer()) continue;
    (textOf(bus, "type") == "aux" ? aux : main) += channels->get<long long>();
  }
}

std::string channelsText(const Json& buses) {
  long long main = 0, aux = 0;
  std::size_t count = 0;
  countChannels(buses, main, aux, count);
  std::string text = std::to_string(main);
  if (aux) text += "+" + std::to_string(aux);
  return text;
}

std::size_t busCount(const Json& instance, const char* key) {
  const auto buses = instance.find(key);
  return buses != instance.end() && buses->is_array() ? buses->size() : 0;
}

std::string moduleName(const std::string& path) {
  // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole path is the name.
  // "/usr/lib/vst3/Foo.vst3" gives "Foo", and a name that is just ".vst3" is kept whole.
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  const std::string extension = ".vst3";
  if (name.size() > extension.size() &&
      name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
    name.resize(name.size() - extension.size());
  }
  return name;
}

// Reads the report's class names and categories without building it: it may
// be hundreds of megabytes.
class ClassNameReader : public nlohmann::json_sax<Json> {
 public:
  std::vector<ClassName> classes;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& text) override {
    // A class's own members are at depth 3: the report object is 1, its "classes" array 2, the
    // class object 3. A string in an array inside the class is at depth 4, so it cannot be taken
    // for the name.
    if (depth_ == 3 && inClasses_ && !classes.empty()) {
      if (key_ == "name") classes.back().name = text;
      if (key_ == "category") classes.back().category = text;
    }
    return value();
  }
  bool start_object(std::size_t) override {
    if (depth_ == 1) inClasses_ = false;
    // An object opened at depth 2 inside "classes" is the next class. It gets an entry even if it
    // has no name or category, which keeps positions in the vector in step with the class indexes.
    if (depth_ == 2 && inClasses_) classes.emplace_back();
    ++depth_;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 1) {
      inClasses_ = key_ == "classes";
      if (inClasses_) classes.clear();  // a repeated member: the last counts
    }
    ++depth_;
    return true;
  }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    key_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    classes.clear();
    return false;
  }

 private:
  bool value() {
    if (depth_ == 1) inClasses_ = false;
    return true;
  }
  bool close() {
    if (--depth_ == 1) inClasses_ = false;
    return true;
  }

  int depth_ = 0;
  bool inClasses_ = false;
  std::string key_;
};

}  // namespace

std::size_t reportLineEnd(std::string_view out) {
  const std::size_t end = out.find('\n');
  return end == std::string_view::npos ? out.size() : end + 1;
}

// True says that each complete line fit, not that the probe finished: `finished` tells that, and
// stays false if the end line did not come. On false, `deep` may still hold what was read before
// the bad line.
bool readDeepLines(std::string_view lines, std::size_t classCount, DeepPart& deep) {
  deep.asked = true;
  deep.finished = false;
  deep.entryRefused.clear();
  deep.instances.clear();
  std::size_t start = 0;
  // Text after the last newline is not looked at: a probe that died while writing can leave half a
  // line there, and the lines before it still count.
  for (std::size_t end; (end = lines.find('\n', start)) != std::string_view::npos;
       start = end + 1) {
    std::string_view line = lines.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (deep.finished) return false;  // nothing follows the end
    Json json = boundedObject(line);
    if (json.is_discarded()) return false;
    if (isCheckLine(json)) {
      if (!addCheck(json, deep)) return false;
      continue;
    }
    // Teardown lines carry a "class" too, so they are sorted out before the rest; instanceOf would
    // refuse them for want of an "instance".
    if (isTeardownLine(json)) {
      if (!addTeardown(json, deep)) return false;
      continue;
    }
    // Only ever the first line, and then only the end follows.
    const auto refused = json.find("entryRefused");
    if (refused != json.end()) {
      if (json.size() != 1 || !refused->is_string() || start != 0) return false;
      deep.entryRefused = refused->get<std::string>();
      continue;
    }
    const long long count = deepEndCount(json);
    if (count >= 0) {
      // The probe's own count must match the class lines read, so a lost line is noticed. After a
      // refused entry point no class line is accepted, and the count has to be 0.
      if (static_cast<std::size_t>(count) != deep.instances.size()) return false;
      deep.finished = true;
      continue;
    }
    ClassInstance instance;
    if (!deep.entryRefused.empty() || !instanceOf(std::move(json), classCount, instance)) {
      return false;
    }
    // Indexes must rise, with gaps allowed: 0 then 2 passes, 2 then 2 or 1 does not. Later code
    // takes the last instance for the highest index.
    if (!deep.instances.empty() && instance.classIndex <= deep.instances.back().classIndex) {
      return false;
    }
    deep.instances.push_back(std::move(instance));
  }
  return true;
}

Status deepStatus(const DeepPart& deep) {
  // The first match wins: a missing end line outranks a refused entry point or a failed class, and
  // these outrank a failed check.
  if (!deep.finished) return Status::crashed;
  if (!deep.entryRefused.empty()) return Status::instance;
  for (const ClassInstance& instance : deep.instances) {
    if (failedOrThrew(instance)) return Status::instance;
  }
  return anyCheckFailed(deep) ? Status::checkFailed : Status::ok;
}

namespace {

// What the main thread was doing, for a step marked as a fault on a thread
// the module started.
std::string withoutThreadMark(const std::string& step) {
  const std::string thread = scan::kStepThreadPrefix;
  return step.compare(0, thread.size(), thread) == 0 ? step.substr(thread.size()) : step;
}

}  // namespace

bool isDeepStep(const std::string& step) {
  std::size_t index = 0;
  std::string call;
  return deepStep(step, index, call) ||
         withoutThreadMark(step).rfind(scan::kStepDeepPrefix, 0) == 0;
}

// Splits a step made of the class word, a space, digits, ": " and the call. On false both outputs
// keep their values, so a caller that ignores the result, as instanceSummary does, sees what it
// put there.
bool deepStep(const std::string& marked, std::size_t& classIndex, std::string& call) {
  const std::string step = withoutThreadMark(marked);
  const std::string prefix = std::string(scan::kStepClass) + " ";
  if (step.compare(0, prefix.size(), prefix) != 0) return false;
  const std::size_t colon = step.find(": ", prefix.size());
  // Up to ten digits are taken, so the number is at most 9999999999 and std::stoull cannot throw
  // for overflow. An empty number is refused here too.
  if (colon == std::string::npos || colon == prefix.size() || colon - prefix.size() > 10) {
    return false;
  }
  const std::string digits = step.substr(prefix.size(), colon - prefix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  classIndex = std::stoull(digits);
  call = step.substr(colon + 2);
  return true;
}

void noteBrokenClass(const std::string& step, const std::string& status, DeepPart& deep) {
  std::size_t index = 0;
  std::string call;
  if (!deepStep(step, index, call)) return;
  if (noteBrokenCheck(index, call, status, deep)) return;
  if (!deep.instances.empty() && deep.instances.back().classIndex == index) {
    // Its facts came, so the break was in its teardown.
    Json instance = instanceJson(deep.instances.back());
    if (!instance.is_object() || instance.contains("teardown")) return;
    instance["teardown"] = {{"call", call}, {"status", status}};
    deep.instances.back().json = instance.dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  // A class before the last one recorded would break the rising order, so the step is ignored.
  if (!deep.instances.empty() && deep.instances.back().classIndex > index) return;
  // No line came for this class, so the entry holds just the status and the step. The step keeps
  // its thread mark, which instanceSummary reads.
  Json value = {{"status", status}, {"step", step}};
  deep.instances.push_back({index, value.dump(-1, ' ', false, Json::error_handler_t::replace)});
}

namespace {

constexpr char kAudioCategory[] = "Audio Module Class";

}  // namespace

// Gives the class a further run can start from: the next audio class after the broken one, which
// is not run again. If class 1 broke, class 2 is a controller and class 3 is audio, the answer is
// 3. A break outside the classes names no place to go on from and gives kNoClass.
std::size_t deepResumeClass(const std::string& document, const std::string& step,
                            const DeepPart& deep) {
  std::size_t broken = 0;
  std::string call;
  if (!deep.asked || deep.finished || document.empty() || !deepStep(step, broken, call)) {
    return kNoClass;
  }
  const std::vector<ClassName> classes = classNames(document);
  for (std::size_t index = broken + 1; index < classes.size(); ++index) {
    if (classes[index].category == kAudioCategory) return index;
  }
  return kNoClass;
}

bool takeResumedClasses(ModuleResult& result, const ModuleResult& resumed) {
  // Its report came and its deep part began: it ended well, or broke off
  // in the deep part. Anything else (it failed to load this time) is no
  // ground to go on from.
  const bool reportCame = reportIsWhole(resumed.status) || isDeepStep(resumed.step);
  if (!resumed.deep.asked || resumed.document.empty() || !reportCame) return false;
  for (const ClassInstance& instance : resumed.deep.instances) {
    // Classes already held are passed over, so the earlier account of them stands and the indexes
    // keep rising.
    if (!result.deep.instances.empty() &&
        instance.classIndex <= result.deep.instances.back().classIndex) {
      continue;
    }
    result.deep.instances.push_back(instance);
  }
  result.seconds += resumed.seconds;
  return true;
}

void markClassesNotReached(ModuleResult& result) {
  // Only a break in a class leaves classes unreached: after the classes (the
  // release, the exit point) there are none, and where a line could not be
  // written, or before the first class, it is not known which were.
  std::size_t broken = 0;
  std::string call;
  if (!result.deep.asked || result.deep.finished || result.document.empty() ||
      !deepStep(result.deep.brokenAt, broken, call)) {
    return;
  }
  // Starts one past the last instance held: with the last at 2, the audio classes from 3 on are
  // marked. The broken class must have its entry by then, so this belongs after noteBrokenClass
  // and takeResumedClasses, or that class would itself be marked as not reached.
  const std::size_t reached =
      result.deep.instances.empty() ? 0 : result.deep.instances.back().classIndex + 1;
  const std::vector<ClassName> classes = classNames(result.document);
  for (std::size_t index = reached; index < classes.size(); ++index) {
    if (classes[index].category != kAudioCategory) continue;
    result.deep.instances.push_back({index, "{\"status\":\"notReached\"}"});
  }
}

void plainView(ModuleResult& result) {
  if (!result.deep.asked) return;
  // Whichever whole status it had becomes ok, since a plain scan would have seen the report and
  // nothing of the deep part, which is dropped with it.
  if (reportIsWhole(result.status)) {
    result.status = Status::ok;
    result.step.clear();
    result.deep = DeepPart();
  } else if (!result.document.empty() && isDeepStep(result.step)) {
    // The report came before the deep part broke off: a plain probe would
    // have given it and ended. No exit status is claimed for that.
    result.status = Status::ok;
    result.signalled = false;
    result.code = 0;
    // `asked` stays set here, unlike in the branch above, and so does the step, which
    // brokenDeepNote reads.
    result.deep.instances.clear();
    result.deep.finished = false;
  } else {
    result.deep = DeepPart();  // it failed before the deep part began
    return;
  }
  result.reason.clear();
  result.detail.clear();
}

std::string brokenDeepNote(const ModuleResult& result) {
  std::size_t index = 0;
  std::string call;
  const std::string where = deepStep(result.step, index, call)
                                ? "in " + classLabel(result.document, index) + ", calling " + call
                                : describeStep(result.step, result.document);
  return "A scan under --deep broke off " + where +
         "; this is the report it gave before. vstcensus --deep tells why.";
}

// Describes the first failed class in full and counts the others, so three failures add "and 2
// more of its classes failed too". A refused entry point is told first, as no class was created
// then.
Diagnosis diagnoseInstance(const ModuleResult& result) {
  if (!result.deep.entryRefused.empty()) {
    return {"entry-refused", moduleName(result.path) + "'s entry point " +
                                 result.deep.entryRefused +
                                 " returned false: a host refuses such a module, so none of its "
                                 "classes was created."};
  }
  std::vector<const ClassInstance*> failed;
  for (const ClassInstance& instance : result.deep.instances) {
    if (failedOrThrew(instance)) failed.push_back(&instance);
  }
  if (failed.empty()) return {"instance-failed", "A class of the module did not come up."};
  const Json first = instanceJson(*failed.front());
  // A class is in the list because it failed or because its teardown threw, so one that did not
  // fail is there for its teardown. The census:: is needed because the local vector hides the
  // function of the same name.
  const bool inTeardown = !census::failed(*failed.front());
  const Json& said = inTeardown ? first["teardown"] : first;
  const std::string call = textOf(said, "call"), code = textOf(said, "code");
  std::string detail = moduleName(result.path) + "'s " +
                       classLabel(result.document, failed.front()->classIndex) + " ";
  if (code == "exception") {
    detail += "threw an exception at the host in " + call;
  } else if (code == "no object") {
    detail += "answered " + call + " with kResultOk but gave no object";
  } else {
    detail += "refused " + call + " with " + code;
  }
  if (inTeardown) detail += ", as it was torn down";
  if (failed.size() > 1) {
    detail += ", and " + std::to_string(failed.size() - 1) + " more of its classes failed too";
  }
  return {"instance-failed", detail + "."};
}

void writeDocumentWithInstances(const ModuleResult& result,
                                const std::function<void(std::string_view)>& sink) {
  const std::string_view document = result.document;
  if (result.deep.instances.empty()) {
    sink(document);
    return;
  }
  const std::vector<std::size_t> ends = classObjectEnds(document);
  std::size_t written = 0;
  // The report is passed on in stretches, and each instance goes in before the closing brace of
  // its class: {"cid":"X"} becomes {"cid":"X","instance":{...}}. The instances must be in rising
  // class order, or `end - written` would wrap around.
  for (const ClassInstance& instance : result.deep.instances) {
    if (instance.classIndex >= ends.size() || ends[instance.classIndex] == kNoClassEnd) continue;
    const std::size_t end = ends[instance.classIndex];
    sink(document.substr(written, end - written));
    // A class object is never empty in a report: it has its cid at least.
    sink(document[end - 1] == '{' ? "\"instance\":" : ",\"instance\":");
    sink(instance.json);
    written = end;
  }
  sink(document.substr(written));
}

std::vector<ClassName> classNames(const std::string& document) {
  ClassNameReader reader;
  Json::sax_parse(document, &reader);
  return std::move(reader.classes);
}

// Numbers are shown from 1, so index 0 gives "class 1" and its name. An index past the classes
// gets the number alone. The whole report is read again on each call, which counts in a loop over
// a large one.
std::string classLabel(const std::string& document, std::size_t index) {
  std::string label = "class " + std::to_string(index + 1);
  if (document.empty()) return label;
  const std::vector<ClassName> names = classNames(document);
  if (index < names.size()) label += " '" + names[index].name + "'";
  return label;
}

// Of 130 parameters with 2 visible the text is ", 2 params (+128 hidden)". A visible count that is
// missing or larger than the total is ignored, as the subtraction below would wrap, and the total
// is shown.
std::string parametersText(const Json& instance) {
  const auto all = instance.find("parameterCount");
  if (all == instance.end() || !all->is_number_unsigned()) return {};
  const std::uint64_t count = all->get<std::uint64_t>();
  const auto visible = instance.find("visibleParameterCount");
  // What a host shows is the visible ones; the hidden ones apart, as a
  // module may hide thousands (MIDI controllers mapped to parameters).
  if (visible == instance.end() || !visible->is_number_unsigned() ||
      visible->get<std::uint64_t>() > count) {
    return ", " + std::to_string(count) + " params";
  }
  const std::uint64_t shown = visible->get<std::uint64_t>();
  std::string text = ", " + std::to_string(shown) + (shown == 1 ? " param" : " params");
  if (shown < count) text += " (+" + std::to_string(count - shown) + " hidden)";
  return text;
}

namespace {

// A call of the deep scan as a person would say it.
std::string callInWords(const std::string& call) {
  static const std::pair<const char*, const char*> kCalls[] = {
      {"setComponentState", "loading its own saved state into its controller"},
      {"setState", "loading its own saved state"},
      {"getState", "saving its state"},
      {"getParameterInfo", "listing its parameters"},
      {"setBusArrangements", "setting its own channel layout"},
      {"setupProcessing", "preparing to process"},
      {"setActive", "switching on"},
      {"setProcessing", "starting to process"},
      {"process", "processing audio"},
      {"createView", "opening its editor"},
      {"initialize", "starting up"},
      {"connect", "connecting its processor and controller"},
  };
  // The name has to match in full, so "setProcessing" is not taken for "process". An unknown call
  // gives an empty string, and findingSentences then shows the call's own name.
  for (const auto& [name, words] : kCalls) {
    if (call == name) return words;
  }
  return {};
}

}  // namespace

// A finding with call "setState" and code "kResultFalse" but no problem becomes "Loading its own
// saved state failed (setState answered kResultFalse)." Text that is no object, or has no findings
// array, gives an empty list.
std::vector<std::string> findingSentences(const std::string& instanceJson) {
  std::vector<std::string> sentences;
  const Json instance = Json::parse(instanceJson, nullptr, false);
  if (!instance.is_object()) return sentences;
  const auto findings = instance.find("findings");
  if (findings == instance.end() || !findings->is_array()) return sentences;
  for (const Json& finding : *findings) {
    if (!finding.is_object()) continue;
    const std::string call = textOf(finding, "call"), code = textOf(finding, "code");
    const std::string problem = textOf(finding, "problem");
    const std::string words = callInWords(call);
    std::string sentence;
    if (call == "role") {
      sentence = problem;  // already in words: what its sub-categories and buses say
    } else {
      sentence = words.empty() ? call : words;
      sentence += problem.empty() ? " failed" : ": " + problem;
      if (!code.empty()) {
        sentence += " (" + call + " answered " + code + ")";
      } else if (!words.empty()) {
        sentence += " (" + call + ")";
      }
    }
    if (!sentence.empty()) sentence[0] = static_cast<char>(std::toupper(sentence[0]));
    sentences.push_back(sentence + ".");
  }
  return sentences;
}

std::string instanceSummary(const std::string& instanceJson) {
  const Json instance = Json::parse(instanceJson, nullptr, false);
  if (!instance.is_object()) return "?";
  const std::string status = textOf(instance, "status");
  if (status == "failed")
    return "failed: " + textOf(instance, "call") + " " + textOf(instance, "code");
  if (status == "crashed" || status == "timeout") {
    std::size_t index = 0;
    std::string call;
    const std::string step = textOf(instance, "step");
    deepStep(step, index, call);
    const bool onThread = step.rfind(scan::kStepThreadPrefix, 0) == 0;
    return status + " in " + call + (onThread ? " (on a thread of the module's)" : "");
  }
  if (status == "notReached") return "not reached";
  if (status != "ok") return "?";
  // Missing buses count as 0 channels, so an instrument with just a stereo output reads "0→2
  // audio". Event buses, latency and editor are mentioned only where there are some, while a
  // parameter count of 0 is still shown.
  std::string text = channelsText(instance.value("audioInputs", Json())) + "\u2192" +
                     channelsText(instance.value("audioOutputs", Json())) + " audio";
  if (busCount(instance, "eventInputs")) text += ", MIDI in";
  if (busCount(instance, "eventOutputs")) text += ", MIDI out";
  text += parametersText(instance);
  const auto latency = instance.find("latency");
  if (latency != instance.end() && latency->is_number_unsigned() && *latency != 0) {
    text += ", latency " + std::to_string(latency->get<std::uint64_t>());
  }
  if (instance.value("editor", false) == true) text += ", editor";
  const auto findings = instance.find("findings");
  if (findings != instance.end() && findings->is_array() && !findings->empty()) {
    text += ", " + std::to_string(findings->size()) +
            (findings->size() == 1 ? " finding" : " findings");
  }
  return text;
}

std::string deepSummary(const DeepPart& deep) {
  if (!deep.entryRefused.empty()) return "refused by " + deep.entryRefused;
  if (deep.instances.size() == 1) return instanceSummary(deep.instances.front().json);
  if (deep.instances.empty()) return deep.finished ? "no audio class" : "-";
  // The map orders the statuses by name, so one failed and two ok read "3 audio classes: 1 failed,
  // 2 ok". If all are ok, the breakdown is left out.
  std::map<std::string, std::size_t> statuses;
  for (const ClassInstance& instance : deep.instances) {
    ++statuses[textOf(instanceJson(instance), "status")];
  }
  std::string text = std::to_string(deep.instances.size()) + " audio classes";
  if (statuses.size() == 1 && statuses.count("ok")) return text;
  const char* separator = ": ";
  for (const auto& [status, count] : statuses) {
    text += separator + std::to_string(count) + " " + status;
    separator = ", ";
  }
  return text;
}

}  // namespace census
