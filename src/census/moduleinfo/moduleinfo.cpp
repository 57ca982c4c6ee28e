#include "census/moduleinfo/moduleinfo.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <vector>

#include "census/moduleinfo/json5.h"
#include "census/path_name.h"
#include "platform/files.h"
#include "text/hex.h"

namespace census {
namespace {

using State = ModuleInfoCheck::State;

// What is compared of each class: the file's member, the report's member,
// and the name a difference gives it.
struct Field {
  const char* inFile;
  const char* inReport;
  const char* name;
};
constexpr char kSubCategories[] = "Sub Categories";
constexpr Field kFields[] = {
    {"Name", "name", "name"},       {"Category", "category", "category"},
    {"Vendor", "vendor", "vendor"}, {"Version", "version", "version"},
    {kSubCategories, "sub", "sub"},
};
constexpr std::size_t kNameField = 0;

// One class as the file describes it: each field a string, or null where
// the file leaves it out. The sub-categories are joined with "|", as the
// factory gives them.
struct FileClass {
  std::string classId;
  Json fields[std::size(kFields)];
  bool reported = false;  // the factory reported it too
};

// A class ID in the form the report gives: 32 hex digits, upper case.
bool readClassId(const Json& value, std::string& classId) {
  if (!value.is_string()) return false;
  std::string digits = value.get<std::string>();
  if (digits.size() != 32 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return text::hexValue(c) >= 0; })) {
    return false;
  }
  std::transform(digits.begin(), digits.end(), digits.begin(),
                 [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
  classId = std::move(digits);
  return true;
}

// A value quoted in a message; a long or structured one is only named.
std::string shownValue(const Json& value) {
  if (value.is_string() && value.get<std::string>().size() <= 64) {
    return " " + quoteJson(value.get<std::string>());
  }
  return "";
}

bool readClassIdMember(const Json& object, const char* member, const std::string& label,
                       std::string& classId, std::string& why) {
  const auto value = object.find(member);
  if (value == object.end()) {
    why = label + " has no \"" + member + "\"";
    return false;
  }
  if (!readClassId(*value, classId)) {
    why = label + "'s \"" + member + "\"" + shownValue(*value) + " is not 32 hex digits";
    return false;
  }
  return true;
}

std::string compatibilityLabel(std::size_t index) {
  return "entry " + std::to_string(index + 1) + " of \"Compatibility\"";
}

std::string classLabel(std::size_t index) {
  return "class " + std::to_string(index + 1) + " of \"Classes\"";
}

bool readClass(const Json& entry, const std::string& label, FileClass& info, std::string& why) {
  if (!entry.is_object()) {
    why = label + " is not an object";
    return false;
  }
  if (!readClassIdMember(entry, "CID", label, info.classId, why)) return false;
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    const char* member = kFields[i].inFile;
    const auto value = entry.find(member);
    if (value == entry.end()) continue;
    if (std::string_view(member) != kSubCategories) {
      if (!value->is_string()) {
        why = label + "'s \"" + member + "\" is not a string";
        return false;
      }
      info.fields[i] = *value;
      continue;
    }
    const bool strings =
        value->is_array() &&
        std::all_of(value->begin(), value->end(), [](const Json& v) { return v.is_string(); });
    if (!strings) {
      why = label + "'s \"" + member + "\" is not a list of strings";
      return false;
    }
    std::string joined;
    for (const Json& part : *value) {
      if (&part != &value->front()) joined += '|';
      joined += part.get<std::string>();
    }
    info.fields[i] = joined;
  }
  return true;
}

bool readClasses(const Json& file, std::vector<FileClass>& classes, std::string& why) {
  const auto list = file.find("Classes");
  if (list == file.end() || !list->is_array()) {
    why = list == file.end() ? "it has no \"Classes\"" : "its \"Classes\" is not a list";
    return false;
  }
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string label = classLabel(i);
    FileClass info;
    if (!readClass((*list)[i], label, info, why)) return false;
    const auto [earlier, added] = seen.emplace(info.classId, i);
    if (!added) {
      why = label + " repeats the CID " + info.classId + " of class " +
            std::to_string(earlier->second + 1);
      return false;
    }
    classes.push_back(std::move(info));
  }
  return true;
}

// One entry of "Compatibility" as {"new":CID,"old":[CID...]}.
bool readCompatibilityEntry(const Json& entry, const std::string& label, Json& read,
                            std::string& why) {
  std::string newId;
  if (!entry.is_object()) {
    why = label + " is not an object";
    return false;
  }
  if (!readClassIdMember(entry, "New", label, newId, why)) return false;
  const auto old = entry.find("Old");
  if (old == entry.end() || !old->is_array()) {
    why = label + (old == entry.end() ? " has no \"Old\"" : "'s \"Old\" is not a list");
    return false;
  }
  Json oldIds = Json::array();
  for (std::size_t j = 0; j < old->size(); ++j) {
    std::string oldId;
    if (!readClassId((*old)[j], oldId)) {
      why = label + "'s \"Old\" ID " + std::to_string(j + 1) + shownValue((*old)[j]) +
            " is not 32 hex digits";
      return false;
    }
    oldIds.push_back(oldId);
  }
  read = Json::object();  // the list moved in, not copied by an initializer list
  read["new"] = std::move(newId);
  read["old"] = std::move(oldIds);
  return true;
}

// [{"new":CID,"old":[CID...]}], or null when the file has no "Compatibility".
bool readCompatibility(const Json& file, Json& compatibility, std::string& why) {
  const auto list = file.find("Compatibility");
  if (list == file.end()) return true;
  if (!list->is_array()) {
    why = "its \"Compatibility\" is not a list";
    return false;
  }
  compatibility = Json::array();
  for (std::size_t i = 0; i < list->size(); ++i) {
    Json entry;
    if (!readCompatibilityEntry((*list)[i], compatibilityLabel(i), entry, why)) return false;
    compatibility.push_back(std::move(entry));
  }
  return true;
}

// The file's tree keeps only what is read of it, and the parse stops at the
// first class or compatibility entry that makes the file unreadable: eight
// MiB of "{}," would otherwise be a tree of four million objects, forty
// times the file. A class's sub-categories are joined as they are read and
// an "Old" ID is checked as it is read, so eight MiB of "" in either costs
// no tree of millions of strings either. Depths are the parser's: the file's
// object is at 0, its members at 1, a list's elements at 2, their members at
// 3, the elements of those at 4.
class ReadMembersOnly {
 public:
  // Thrown out of the parse, which has no other way to stop early.
  struct Unreadable {
    std::string why;
  };

  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (depth == 0 && (event == Event::object_start || event == Event::array_start)) {
      if (event == Event::array_start) throw Unreadable{"it is not a JSON object"};
    } else if (depth == 1 && event == Event::key) {
      member_ = parsed.get<std::string>();
      index_ = 0;
      return member_ == "Classes" || member_ == "Compatibility";
    } else if (depth == 1 && (event == Event::array_start || event == Event::object_start)) {
      // The value of a member not read is parsed but not kept, and its
      // elements are not checked.
      inList_ = event == Event::array_start && (member_ == "Classes" || member_ == "Compatibility");
    } else if (depth == 3 && event == Event::key) {
      elementMember_ = parsed.get<std::string>();
      return keeps(elementMember_);
    } else if (depth == 3 && event == Event::array_start && inList_) {
      partsRead_ = 0;
      joined_.clear();
    } else if (depth == 4 && inList_) {
      return readPart(event, parsed);
    } else if (depth == 3 && event == Event::array_end && inList_ && joinsParts()) {
      parsed = Json::array({std::move(joined_)});  // what readClass joins, joined
    } else if (depth == 2 && inList_ &&
               (event == Event::object_end || event == Event::array_end || event == Event::value)) {
      checkElement(parsed);
    }
    return true;
  }

 private:
  bool keeps(const std::string& name) const {
    if (member_ == "Compatibility") return name == "New" || name == "Old";
    if (name == "CID") return true;
    for (const Field& field : kFields) {
      if (name == field.inFile) return true;
    }
    return false;
  }

  bool joinsParts() const { return member_ == "Classes" && elementMember_ == kSubCategories; }
  bool checksIds() const { return member_ == "Compatibility" && elementMember_ == "Old"; }

  // One element of a list in a class or an entry: a sub-category is added to
  // the join and not kept; an old ID is kept only when it is one.
  bool readPart(Json::parse_event_t event, const Json& parsed) {
    const bool value = event == Json::parse_event_t::value;
    if (joinsParts()) {
      if (!value || !parsed.is_string()) {
        throw Unreadable{classLabel(index_) + "'s \"" + kSubCategories +
                         "\" is not a list of strings"};
      }
      if (partsRead_++ > 0) joined_ += '|';
      joined_ += parsed.get_ref<const std::string&>();
      return false;
    }
    if (checksIds()) {
      std::string id;
      if (!value || !readClassId(parsed, id)) {
        throw Unreadable{compatibilityLabel(index_) + "'s \"Old\" ID " +
                         std::to_string(partsRead_ + 1) + (value ? shownValue(parsed) : "") +
                         " is not 32 hex digits"};
      }
      ++partsRead_;
    }
    return true;
  }

  void checkElement(const Json& element) {
    std::string why;
    FileClass info;
    Json entry;
    const bool sound = member_ == "Classes" ? readClass(element, classLabel(index_), info, why)
                                            : readCompatibilityEntry(
                                                  element, compatibilityLabel(index_), entry, why);
    if (!sound) throw Unreadable{why};
    ++index_;
  }

  std::string member_;  // the file's member being read
  bool inList_ = false;
  std::size_t index_ = 0;      // of the element of that member's list
  std::string elementMember_;  // the member of that element being read
  std::size_t partsRead_ = 0;  // of that member's list
  std::string joined_;         // the sub-categories read so far, joined
};

// One class of the report: its ID and the fields it gives, as strings.
struct ReportClass {
  std::string classId;
  std::string fields[std::size(kFields)];
  bool given[std::size(kFields)] = {};
};

// Hands each class of a report to `onClass` as the text is read, keeping
// only the members compared of the class at hand: a report may be hundreds
// of megabytes, its tree many times that. Driven by nlohmann-json's SAX
// parser; every other value is passed over.
class ReportWalk {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit ReportWalk(std::function<void(const ReportClass&)> onClass)
      : onClass_(std::move(onClass)) {}

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool sawClasses() const { return sawClasses_; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool string(string_t& value) {
    if (inClass() && member_ == kIdMember) {
      class_.classId = std::move(value);
    } else if (inClass() && member_ >= 0) {
      class_.fields[member_] = std::move(value);
      class_.given[member_] = true;
    }
    return true;
  }
  bool key(string_t& name) {
    if (depth_ == 1) classesNext_ = name == "classes";
    if (!inClass()) return true;
    member_ = name == "cid" ? kIdMember : kNoMember;
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
      if (name == kFields[i].inReport) member_ = static_cast<int>(i);
    }
    return true;
  }
  bool start_object(std::size_t) {
    ++depth_;
    if (inClass()) {
      class_ = ReportClass();
      member_ = kNoMember;
    }
    return true;
  }
  bool end_object() {
    if (inClass()) onClass_(class_);
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    ++depth_;
    if (depth_ == 2 && classesNext_) inClasses_ = sawClasses_ = true;
    return true;
  }
  bool end_array() {
    if (depth_ == 2) inClasses_ = false;
    --depth_;
    return true;
  }

 private:
  static constexpr int kIdMember = -1;
  static constexpr int kNoMember = -2;

  // The report is an object, its "classes" a list of objects.
  bool inClass() const { return inClasses_ && depth_ == 3; }

  std::function<void(const ReportClass&)> onClass_;
  int depth_ = 0;
  bool classesNext_ = false;  // the member being read is the top's "classes"
  bool inClasses_ = false;
  bool sawClasses_ = false;
  int member_ = kNoMember;
  ReportClass class_;
};

// The report leaves out what the factory does not give (a factory without
// the second info interface gives no vendor, version or sub-categories), so
// only what it has is compared. False when there is no report to compare
// with.
bool compare(std::vector<FileClass>& fileClasses, const std::string& document,
             ModuleInfoCheck& check) {
  if (document.empty()) return false;
  // A file that differs from a factory of a million classes is told in part:
  // the list would outweigh the report.
  const auto differ = [&check](ModuleInfoDifference difference) {
    if (check.differences.size() < kDifferencesListed) {
      check.differences.push_back(std::move(difference));
    } else {
      ++check.moreDifferences;
    }
  };
  std::map<std::string, FileClass*> byId;
  for (FileClass& info : fileClasses) byId[info.classId] = &info;
  ReportWalk walk([&](const ReportClass& reported) {
    std::string classId;
    if (!readClassId(reported.classId, classId)) return;
    const auto found = byId.find(classId);
    if (found == byId.end()) {
      differ({classId, "class", nullptr, reported.fields[kNameField]});
      return;
    }
    FileClass& info = *found->second;
    info.reported = true;
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
      if (reported.given[i] && info.fields[i] != reported.fields[i]) {
        differ({classId, kFields[i].name, info.fields[i], reported.fields[i]});
      }
    }
  });
  if (!Json::sax_parse(document, &walk) || !walk.sawClasses()) return false;
  for (const FileClass& info : fileClasses) {
    if (info.reported) continue;
    const Json& name = info.fields[kNameField];
    differ({info.classId, "class", name.is_string() ? name : Json(""), nullptr});
  }
  return true;
}

// The platform's words without the path they start with: the check names
// its file already.
std::string withoutPath(const std::string& error, const std::string& path) {
  const std::string prefix = path + ": ";
  return error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
}

}  // namespace

ModuleInfoCheck checkModuleInfoText(std::string_view text, const std::string& document) {
  ModuleInfoCheck check;
  check.state = State::unreadable;
  std::string json, error;
  if (!json5ToJson(text, json, error)) {
    check.why = "not JSON5: " + error;
    return check;
  }
  Json file;
  try {
    file = Json::parse(json, ReadMembersOnly(), false);
  } catch (const ReadMembersOnly::Unreadable& unreadable) {
    check.why = unreadable.why;
    return check;
  }
  if (file.is_discarded()) {
    check.why = "its JSON5 did not give JSON";  // a fault of the JSON5 step
    return check;
  }
  if (!file.is_object()) {
    check.why = "it is not a JSON object";
    return check;
  }
  std::vector<FileClass> classes;
  Json compatibility;
  if (!readClasses(file, classes, check.why) ||
      !readCompatibility(file, compatibility, check.why)) {
    return check;
  }
  check.compatibility = std::move(compatibility);
  if (!compare(classes, document, check)) {
    check.differences.clear();
    check.moreDifferences = 0;
    check.state = State::unchecked;
    return check;
  }
  check.state = check.differences.empty() ? State::matches : State::differs;
  return check;
}

ModuleInfoCheck checkModuleInfo(const Module& module, const std::string& document) {
  if (!module.status.directory) return {};
  using platform::fromUtf8;
  using platform::joinPath;
  const platform::NativeString contents = joinPath(module.path, fromUtf8("Contents"));
  const platform::NativeString name = fromUtf8("moduleinfo.json");
  for (const platform::NativeString& file :
       {joinPath(joinPath(contents, fromUtf8("Resources")), name), joinPath(contents, name)}) {
    // Nothing there, or a link to nothing: the next place is looked at.
    if (platform::fileProblem(file).missing) continue;
    // Read only when it is a regular file no bigger than the limit: a FIFO
    // would block, a device never end.
    std::string text, error;
    ModuleInfoCheck check;
    if (platform::readFile(file, text, error, kMaxModuleInfoSize)) {
      check = checkModuleInfoText(text, document);
    } else {
      check.state = State::unreadable;
      check.why = withoutPath(error, platform::toUtf8(file));
    }
    check.file = pathText(file).path;
    return check;
  }
  return {};
}

}  // namespace census
