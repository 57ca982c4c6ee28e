/*
 * Turns scan results into the short texts shown to a reader: the cells of a module's row, the
 * folder it is listed under, and the sentences about modules that declare the same class IDs.
 * Cells and sentences draw on the same document summary, taken from the result where it was noted
 * and otherwise read from the result's document. The sentences also place their modules with the
 * split into folder and remainder that is offered to callers, so both name a place alike. Nothing
 * here keeps state between calls; each text depends on the arguments alone.
 */
#include "census/plugin_rows.h"

#include <algorithm>
#include <map>

#include "census/deep_part.h"
#include "census/document_scan.h"
#include "scan/deep/class_role.h"

namespace census {
namespace {

// A row names at most this many plug-ins, then says how many more.
constexpr std::size_t kNamesShown = 3;

DocumentSummary summaryOfResult(const ModuleResult& result) {
  // Noted as the probe's output was read; a cached document is read here.
  return result.summary ? *result.summary : summaryOf(examineDocument(result.document));
}

bool reportShown(const ModuleResult& result, bool deep) {
  // A deep part that broke off leaves the report whole before it.
  return reportIsWhole(result.status) || (deep && !result.deep.instances.empty());
}

// Keeps the order in which items first appear and drops empty ones, so a class without a version
// adds nothing to its cell.
void addOnce(std::vector<std::string>& list, const std::string& item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
    list.push_back(item);
  }
}

// An empty list gives "-", the same mark a cell holds when there is nothing to show.
std::string joined(const std::vector<std::string>& items, const char* separator = ", ") {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text.empty() ? "-" : text;
}

// Changes only a to f, which is enough to compare hex class IDs whatever their case; other letters
// stay as they are.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

char separatorOf(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

// The folder a path is in, its root kept whole ("/", "C:\").
std::string parentOf(const std::string& path, PathStyle style) {
  const std::size_t cut = path.find_last_of(separatorOf(style));
  if (cut == std::string::npos) return {};
  std::string folder = path.substr(0, cut);
  // Cutting at the separator takes a root's own away: "/a" leaves "" and "C:\a" leaves "C:", so it
  // is put back to give "/" and "C:\".
  if (folder.empty() || folder.back() == ':') folder += separatorOf(style);
  return folder;
}

std::string lastName(const std::string& path, PathStyle style) {
  const std::size_t cut = path.find_last_of(separatorOf(style));
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// How far into `path` the part below `root` starts, or npos when it is not
// below it.
std::size_t belowRoot(const std::string& path, const std::string& root, PathStyle style) {
  if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0) {
    return std::string::npos;
  }
  if (root.back() == separatorOf(style)) return root.size();
  // A shared prefix is not enough: with root "/a", "/ab/c" has 'b' at index 2 and is refused,
  // while "/a/c" gives 3, the start of "c".
  return path[root.size()] == separatorOf(style) ? root.size() + 1 : std::string::npos;
}

// Writes the home folder as "~" and folders below it as "~/...". Separators at the end of `home`
// are dropped first, so "/home/u/" and "/home/u" both turn "/home/u/x" into "~/x"; "/home/ux"
// stays whole because the next character must be a separator.
std::string homeShort(const std::string& folder, const std::string& home, PathStyle style) {
  std::string base = home;
  while (base.size() > 1 && base.back() == separatorOf(style)) base.pop_back();
  if (base.size() <= 1) return folder;  // "/" is everyone's
  if (folder == base) return "~";
  if (folder.size() > base.size() && folder.compare(0, base.size(), base) == 0 &&
      folder[base.size()] == separatorOf(style)) {
    return "~" + folder.substr(base.size());
  }
  return folder;
}

// A module in a sentence: the plug-in's name where the class is one of its
// noted audio classes, its version, and where it is.
struct Install {
  std::string label;  // the plug-in's name, else the module's file name
  std::string version;
  TablePlace place;
  bool plugIn = false;  // the class ID is an audio class's
};

// Starts from the file name and place, which hold even when `result` is null, then takes the name
// and version of the first audio class whose ID is among `classIds`. Without such a class `plugIn`
// stays false, which changes how the sentence ends.
Install installOf(const ModuleResult* result, const std::string& path,
                  const std::vector<std::string>& classIds, const std::vector<std::string>& roots,
                  const std::string& home, PathStyle style) {
  Install install;
  install.place = tablePlace(path, roots, home, style);
  install.label = lastName(path, style);
  if (!result) return install;
  const DocumentSummary summary = summaryOfResult(*result);
  for (const std::string& id : classIds) {
    for (const AudioClassFacts& facts : summary.audioClasses) {
      if (upper(facts.cid) != upper(id)) continue;
      // A class without a name leaves the file name as the label.
      if (!facts.name.empty()) install.label = facts.name;
      install.version = facts.version;
      install.plugIn = true;
      return install;
    }
  }
  return install;
}

std::string installsSentence(const std::vector<Install>& installs, PathStyle style,
                             const std::string& classId) {
  // One pair in the same folder is enough to clear this, and then every install in the sentence is
  // shown with its path below the folder, since the folder alone would not tell that pair apart.
  bool distinctFolders = true;
  for (std::size_t i = 0; i < installs.size(); ++i) {
    for (std::size_t j = i + 1; j < installs.size(); ++j) {
      if (installs[i].place.folder == installs[j].place.folder) distinctFolders = false;
    }
  }
  bool plugIn = true;
  std::string text;
  for (std::size_t i = 0; i < installs.size(); ++i) {
    const Install& install = installs[i];
    plugIn = plugIn && install.plugIn;
    if (i > 0) text += i + 1 == installs.size() ? " and " : ", ";
    // "ZamComp 4.3.0 in A and 4.1.0 in B"; "Deep in A, B and C".
    std::string what;
    // The label is repeated only where it differs from the first one, so the sentence reads as one
    // subject with several places.
    if (i == 0 || install.label != installs[0].label) what = install.label + " ";
    if (!install.version.empty()) what += install.version + " ";
    const TablePlace& place = install.place;
    std::string where = place.folder;
    if (!distinctFolders) {
      const bool ends = where.empty() || where.back() == separatorOf(style);
      where += (ends ? "" : std::string(1, separatorOf(style))) + place.path;
    }
    // With neither label nor version to say, "in" is left out as well, and the place simply
    // continues the list.
    text += i > 0 && what.empty() ? where : what + "in " + where;
  }
  // The shorter ending needs every install to have matched an audio class; otherwise the class ID
  // is spelled out.
  if (plugIn) return text + " declare the same plug-in; a host loads only one of them.";
  return text + " declare the same class ID, " + classId + "; a host loads only one of them.";
}

}  // namespace

std::string typeOfSubCategories(const std::string& sub) { return scan::roleOfSubCategories(sub); }

std::string typeOfRole(const std::string& role) {
  if (role == "midiEffect") return "MIDI effect";
  return role;
}

// Cells stay "-" unless the report can be shown and there is a document to read.
PlugInCells plugInCells(const ModuleResult& result, bool deep) {
  PlugInCells cells{"-", "-", "-", "-"};
  if (!reportShown(result, deep) || result.document.empty()) return cells;
  const DocumentSummary summary = summaryOfResult(result);
  if (summary.vendor && !summary.vendor->empty()) cells.vendor = *summary.vendor;
  std::vector<std::string> names, versions, types;
  for (const AudioClassFacts& facts : summary.audioClasses) {
    names.push_back(facts.name.empty() ? "(no name)" : facts.name);
    addOnce(versions, facts.version);
  }
  const std::size_t count = summary.audioClassCount;
  // The count covers the audio classes as a whole, while `names` holds those noted, so the
  // remainder comes from the count: with 5 classes the cell reads "A, B and 3 more". The second
  // condition keeps resize from padding the list with empty names.
  if (count > kNamesShown && names.size() >= kNamesShown - 1) {
    names.resize(kNamesShown - 1);
    names.back() += " and " + std::to_string(count - names.size()) + " more";
  }
  cells.names = joined(names);
  cells.version = joined(versions);
  if (deep) {
    for (const ClassInstance& instance : result.deep.instances) {
      // Parsing without exceptions yields a discarded value for bad JSON, which is not an object,
      // so that instance is skipped and the row still appears.
      const Json json = Json::parse(instance.json, nullptr, false);
      if (!json.is_object()) continue;
      const auto role = json.find("role");
      if (role != json.end() && role->is_string()) addOnce(types, typeOfRole(*role));
    }
  }
  // Subcategories are used only when the instances gave no role, so the two sources are not mixed
  // in one cell.
  if (types.empty()) {
    for (const AudioClassFacts& facts : summary.audioClasses) {
      addOnce(types, typeOfSubCategories(facts.sub));
    }
  }
  cells.type = joined(types);
  return cells;
}

TablePlace tablePlace(const std::string& path, const std::vector<std::string>& roots,
                      const std::string& home, PathStyle style) {
  // A module named itself is under its own folder, whatever else was named.
  const bool namedItself = std::find(roots.begin(), roots.end(), path) != roots.end();
  std::size_t best = std::string::npos, bestRoot = 0;
  for (std::size_t i = 0; i < roots.size() && !namedItself; ++i) {
    const std::size_t start = belowRoot(path, roots[i], style);
    // The deepest root wins: for "/a/b/c" the roots "/a" and "/a/b" start the remainder at 3 and
    // 5, so it is shown as "c" under "/a/b". On a tie the earlier root stays.
    if (start != std::string::npos && (best == std::string::npos || start > best)) {
      best = start;
      bestRoot = i;
    }
  }
  if (best == std::string::npos) {
    return {homeShort(parentOf(path, style), home, style), lastName(path, style)};
  }
  return {homeShort(roots[bestRoot], home, style), path.substr(best)};
}

std::vector<std::string> duplicateSentences(const std::vector<ConflictGroup>& conflicts,
                                            const std::vector<ModuleResult>& results,
                                            const std::vector<std::string>& roots,
                                            const std::string& home, PathStyle style,
                                            std::size_t most) {
  std::map<std::string, const ModuleResult*> byPath;
  // The map points into `results`, and emplace keeps the first result if a path occurs twice.
  for (const ModuleResult& result : results) byPath.emplace(result.path, &result);
  // One sentence for each set of modules: two installs of a plug-in share
  // its processor's ID and its controller's.
  std::vector<std::pair<std::vector<std::string>, std::vector<const ConflictGroup*>>> sets;
  for (const ConflictGroup& group : conflicts) {
    // A linear search keeps the sets in the order their first conflict came in; path lists must
    // match in order as well as content.
    auto set = std::find_if(sets.begin(), sets.end(),
                            [&](const auto& entry) { return entry.first == group.paths; });
    if (set == sets.end()) {
      sets.push_back({group.paths, {}});
      // Adding an element may move the vector's storage, so the iterator is taken anew.
      set = sets.end() - 1;
    }
    set->second.push_back(&group);
  }
  std::vector<std::string> sentences;
  for (const auto& [paths, groups] : sets) {
    // Each set yields one sentence, so the number of sentences is also the number of sets handled.
    // With 5 sets and a limit of 3, the closing line says "2 more sets" and comes on top of the
    // limit.
    if (sentences.size() == most) {
      const std::size_t rest = sets.size() - most;
      sentences.push_back(std::to_string(rest) + (rest == 1 ? " more set" : " more sets") +
                          " of classes declare the same class IDs; --json lists them all.");
      break;
    }
    std::vector<std::string> ids;
    for (const ConflictGroup* group : groups) ids.push_back(group->classId);
    std::vector<Install> installs;
    for (const std::string& path : paths) {
      const auto found = byPath.find(path);
      installs.push_back(installOf(found == byPath.end() ? nullptr : found->second, path, ids,
                                   roots, home, style));
    }
    // A single path means one module declares the ID more than once, so the sentence gives the
    // number of classes instead of a list of places.
    if (installs.size() == 1) {
      const Install& install = installs[0];
      sentences.push_back(lastName(paths[0], style) + " in " + install.place.folder + " declares " +
                          std::to_string(groups[0]->classes) + " classes under one class ID, " +
                          groups[0]->classId + "; a host can load only one of them.");
      continue;
    }
    sentences.push_back(installsSentence(installs, style, ids[0]));
  }
  return sentences;
}

}  // namespace census
