// What the table says of a module in the words people look for: the
// plug-ins it holds (its audio classes; a controller class is part of a
// plug-in, not one of its own), their type, versions and vendor; where it
// sits, relative to the folder searched; and two installs of one plug-in
// said in a sentence. Pure functions over results, as the table shows them.
#pragma once

#include <string>
#include <vector>

#include "census/conflicts.h"
#include "census/path_name.h"
#include "census/result.h"

namespace census {

// The cells of a module's row past its path; "-" where it says nothing.
struct PlugInCells {
  std::string names;    // "ZamComp", "A, B, C and 5 more"
  std::string type;     // "effect", "instrument, effect"
  std::string version;  // "4.1.0"
  std::string vendor;
};
// `deep`: the type comes from the deep scan's roles where it has them.
PlugInCells plugInCells(const ModuleResult& result, bool deep);

// "instrument", "effect", "analyzer", "generator" from sub-categories
// ("Fx|Dynamics"), "MIDI effect" from the deep scan's role "midiEffect";
// empty where neither says.
std::string typeOfSubCategories(const std::string& sub);
std::string typeOfRole(const std::string& role);

// Where a module is shown: under the folder searched it was found in, by
// its path from there; a module named itself, under its own folder.
struct TablePlace {
  std::string folder;  // as shown: the home folder written "~" where `home` is given
  std::string path;    // from the folder
};
// `roots` as searched; `home` the user's home folder, or empty.
TablePlace tablePlace(const std::string& path, const std::vector<std::string>& roots,
                      const std::string& home, PathStyle style);

// A sentence for each set of modules that declare the same class IDs
// ("ZamComp 4.3.0 in ~/.vst3 and 4.1.0 in /usr/lib/vst3 declare the same
// plug-in; a host loads only one of them."), one for the controller's ID
// and the processor's alike, at most `most` and a sentence for the rest.
std::vector<std::string> duplicateSentences(const std::vector<ConflictGroup>& conflicts,
                                            const std::vector<ModuleResult>& results,
                                            const std::vector<std::string>& roots,
                                            const std::string& home, PathStyle style,
                                            std::size_t most = 20);

}  // namespace census
