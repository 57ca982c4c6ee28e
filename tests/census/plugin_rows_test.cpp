/*
 * Checks how scan results turn into what the table shows: the folder a module is listed under and
 * the path left to print, the text of a row's cells, and the sentences about duplicate class IDs.
 * The audio and controller helpers write class objects as JSON text, and plugIns joins them into
 * the document of a ModuleResult, so the cell and sentence tests need no probe and no real module.
 * The place test works on plain strings.
 */
#include "census/plugin_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using census::ModuleResult;
using census::PathStyle;
using census::Status;

TEST(PlugInRows, WhereAModuleIsShown) {
  // These roots overlap on purpose: Sub lies inside /home/me/.vst3, "/" holds every absolute POSIX
  // path, and /opt/One.vst3 is a module rather than a folder. ZamComp.vst3 in /usr/lib/vst3 thus
  // has two roots that hold it, and the longer one has to win over "/".
  const std::vector<std::string> roots = {"/usr/lib/vst3", "/home/me/.vst3", "/home/me/.vst3/Sub",
                                          "/opt/One.vst3", "/"};
  const struct {
    const char* path;
    PathStyle style;
    // Where no root holds the module, its own parent folder is expected: with an empty list,
    // /x/we\ird.vst3 goes under /x. A bare name has no parent, so its folder is empty.
    std::vector<std::string> roots;
    const char* folder;
    const char* shown;
  } cases[] = {
      {"/usr/lib/vst3/ZamComp.vst3", PathStyle::posix, roots, "/usr/lib/vst3", "ZamComp.vst3"},
      {"/usr/lib/vst3/Vendor/Deep/A.vst3", PathStyle::posix, roots, "/usr/lib/vst3",
       "Vendor/Deep/A.vst3"},
      // The home folder as "~", and the deepest root that holds the module.
      {"/home/me/.vst3/A.vst3", PathStyle::posix, roots, "~/.vst3", "A.vst3"},
      {"/home/me/.vst3/Sub/B.vst3", PathStyle::posix, roots, "~/.vst3/Sub", "B.vst3"},
      // A module named itself: under its own folder.
      {"/opt/One.vst3", PathStyle::posix, roots, "/opt", "One.vst3"},
      // A root that is a prefix of a name, not a folder of the path.
      {"/usr/lib/vst3x/A.vst3", PathStyle::posix, {"/usr/lib/vst3"}, "/usr/lib/vst3x", "A.vst3"},
      {"/A.vst3", PathStyle::posix, roots, "/", "A.vst3"},
      {"Gone.vst3", PathStyle::posix, {}, "", "Gone.vst3"},  // a missing path, as given
      // A backslash is part of a POSIX name.
      {"/x/we\\ird.vst3", PathStyle::posix, {}, "/x", "we\\ird.vst3"},
      {"C:\\VST3\\A.vst3", PathStyle::windows, {"C:\\VST3"}, "C:\\VST3", "A.vst3"},
      {"C:\\A.vst3", PathStyle::windows, {}, "C:\\", "A.vst3"},
      {"C:\\VST3\\Sub\\A.vst3", PathStyle::windows, {"C:\\"}, "C:\\", "VST3\\Sub\\A.vst3"},
  };
  for (const auto& test : cases) {
    // Home ends in a slash here and has none in the sentence test; /home/me/.vst3 has to come out
    // as ~/.vst3 from both. The Windows cases pass an empty home, so none of them expects "~".
    const census::TablePlace place = census::tablePlace(
        test.path, test.roots, test.style == PathStyle::posix ? "/home/me/" : "", test.style);
    EXPECT_EQ(place.folder, test.folder) << test.path;
    EXPECT_EQ(place.path, test.shown) << test.path;
  }
  // The root folder is everyone's home only in name: "/" stays "/".
  EXPECT_EQ(census::tablePlace("/a/B.vst3", {"/a"}, "/", PathStyle::posix).folder, "/a");
}

// The classes are JSON objects already joined by commas, pasted between the brackets as they are.
// The document is filled in whatever the status, so the crashed case has a name, version and
// vendor at hand and must still show "-" in each cell.
ModuleResult plugIns(const std::string& path, const std::string& classes,
                     Status status = Status::ok) {
  ModuleResult result;
  result.path = path;
  result.status = status;
  result.document = R"({"vendor":"Zam","classes":[)" + classes + "]}";
  return result;
}

// Values go into the JSON unescaped, so they must hold no quote or backslash. An empty version
// still writes its key, with an empty string, which the cells show as "-".
std::string audio(const std::string& cid, const std::string& name, const std::string& version,
                  const std::string& sub = "Fx") {
  return R"({"cid":")" + cid + R"(","category":"Audio Module Class","name":")" + name +
         R"(","sub":")" + sub + R"(","version":")" + version + R"("})";
}

// Has a name but no version: if controllers were counted as plug-ins, "Ctl" would turn up among
// the names of the first case.
std::string controller(const std::string& cid) {
  return R"({"cid":")" + cid + R"(","category":"Component Controller Class","name":"Ctl"})";
}

TEST(PlugInRows, TheCellsOfARow) {
  // Twelve classes, P0 to P11, one past the other in the same kind and version. The cell names the
  // first two and counts the other 10, while the three names of the case before are all written
  // out.
  std::string many;
  for (int i = 0; i < 12; ++i)
    many += (i ? "," : "") + audio("0" + std::to_string(i), "P" + std::to_string(i), "1");
  ModuleResult deep = plugIns("/p/D.vst3", audio("01", "Keys", "2", "Fx") + "," + controller("02"));
  deep.deep.asked = true;
  // The class itself says "Fx", which reads as "effect", so "MIDI effect" can only come from this
  // role. The same result is used again with deep false, where the role must be ignored.
  deep.deep.instances = {{0, R"({"status":"ok","role":"midiEffect"})"}};
  const struct {
    const char* name;
    ModuleResult result;
    bool deep;
    census::PlugInCells cells;
  } cases[] = {
      // A controller class is part of the plug-in, not one of its own.
      {"one plug-in",
       plugIns("/p/A.vst3", audio("01", "Comp", "4.1.0") + "," + controller("02")),
       false,
       {"Comp", "effect", "4.1.0", "Zam"}},
      {"kinds and versions, each once",
       plugIns("/p/B.vst3", audio("01", "Synth", "1", "Instrument|Synth") + "," +
                                audio("02", "Verb", "2", "Fx|Reverb") + "," +
                                audio("03", "Scope", "2", "Fx|Analyzer")),
       false,
       {"Synth, Verb, Scope", "instrument, effect, analyzer", "1, 2", "Zam"}},
      {"many", plugIns("/p/C.vst3", many), false, {"P0, P1 and 10 more", "effect", "1", "Zam"}},
      {"no audio class", plugIns("/p/E.vst3", controller("02")), false, {"-", "-", "-", "Zam"}},
      {"no name",
       plugIns("/p/F.vst3", audio("01", "", "")),
       false,
       {"(no name)", "effect", "-", "Zam"}},
      {"not ok",
       plugIns("/p/G.vst3", audio("01", "X", "1"), Status::crashed),
       false,
       {"-", "-", "-", "-"}},
      // Under --deep the role the scan found says the type.
      {"deep", deep, true, {"Keys", "MIDI effect", "2", "Zam"}},
      {"deep, shown plain", deep, false, {"Keys", "effect", "2", "Zam"}},
  };
  for (const auto& test : cases) {
    const census::PlugInCells cells = census::plugInCells(test.result, test.deep);
    EXPECT_EQ(cells.names, test.cells.names) << test.name;
    EXPECT_EQ(cells.type, test.cells.type) << test.name;
    EXPECT_EQ(cells.version, test.cells.version) << test.name;
    EXPECT_EQ(cells.vendor, test.cells.vendor) << test.name;
  }
}

// Two installs of one plug-in share its processor's class ID and its
// controller's: one sentence says so, with the versions and folders.
TEST(PlugInRows, DuplicateInstallsInASentence) {
  // Old.vst3 comes before Copy.vst3 here but after it in the conflict group; the expected sentence
  // follows the group's order. Copy.vst3 has an empty version, so its place is given with no
  // version before it.
  const std::vector<ModuleResult> results = {
      plugIns("/home/me/.vst3/ZamComp.vst3",
              audio("AA", "ZamComp", "4.3.0") + "," + controller("CC")),
      plugIns("/usr/lib/vst3/ZamComp.vst3",
              audio("AA", "ZamComp", "4.1.0") + "," + controller("CC")),
      plugIns("/usr/lib/vst3/Old.vst3", audio("BB", "ZamOld", "1.0")),
      plugIns("/usr/lib/vst3/Copy.vst3", audio("BB", "ZamOld", "")),
      plugIns("/usr/lib/vst3/Twice.vst3", audio("DD", "T", "1") + "," + audio("DD", "T", "1")),
      plugIns("/usr/lib/vst3/Ctl1.vst3", controller("EE")),
      plugIns("/usr/lib/vst3/Ctl2.vst3", controller("EE")),
      plugIns("/usr/lib/vst3/S1.vst3", audio("FF", "Same", "")),
      plugIns("/usr/lib/vst3/S2.vst3", audio("FF", "Same", "")),
      plugIns("/usr/lib/vst3/S3.vst3", audio("FF", "Same", "")),
  };
  // The number counts declarations, not modules: DD has one path and a count of 2, as Twice.vst3
  // declares the ID twice. CC names the same two modules as AA and gets no sentence of its own, so
  // six groups make five sentences.
  const std::vector<census::ConflictGroup> conflicts = {
      {"AA", {"/home/me/.vst3/ZamComp.vst3", "/usr/lib/vst3/ZamComp.vst3"}, 2},
      {"BB", {"/usr/lib/vst3/Copy.vst3", "/usr/lib/vst3/Old.vst3"}, 2},
      {"CC", {"/home/me/.vst3/ZamComp.vst3", "/usr/lib/vst3/ZamComp.vst3"}, 2},
      {"DD", {"/usr/lib/vst3/Twice.vst3"}, 2},
      {"EE", {"/usr/lib/vst3/Ctl1.vst3", "/usr/lib/vst3/Ctl2.vst3"}, 2},
      {"FF", {"/usr/lib/vst3/S1.vst3", "/usr/lib/vst3/S2.vst3", "/usr/lib/vst3/S3.vst3"}, 3},
  };
  const std::vector<std::string> roots = {"/usr/lib/vst3", "/home/me/.vst3"};
  EXPECT_EQ(census::duplicateSentences(conflicts, results, roots, "/home/me", PathStyle::posix),
            (std::vector<std::string>{
                "ZamComp 4.3.0 in ~/.vst3 and 4.1.0 in /usr/lib/vst3 declare the same plug-in; a "
                "host loads only one of them.",
                // One folder: the modules' own paths tell them apart.
                "ZamOld in /usr/lib/vst3/Copy.vst3 and 1.0 in /usr/lib/vst3/Old.vst3 declare the "
                "same plug-in; a host loads only one of them.",
                "Twice.vst3 in /usr/lib/vst3 declares 2 classes under one class ID, DD; a host "
                "can load only one of them.",
                "Ctl1.vst3 in /usr/lib/vst3/Ctl1.vst3 and Ctl2.vst3 in /usr/lib/vst3/Ctl2.vst3 "
                "declare the same class ID, EE; a host loads only one of them.",
                "Same in /usr/lib/vst3/S1.vst3, /usr/lib/vst3/S2.vst3 and /usr/lib/vst3/S3.vst3 "
                "declare the same plug-in; a host loads only one of them.",
            }));
  // Past the most said, the rest are counted.
  const std::vector<std::string> two =
      census::duplicateSentences(conflicts, results, roots, "/home/me", PathStyle::posix, 2);
  // Two sentences and the closing count. Stopping here on a wrong size keeps two[2] from reading
  // past the end. The count is 3, from five sentences less two, so the folded CC group is not
  // among the rest.
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[2], "3 more sets of classes declare the same class IDs; --json lists them all.");
}

}  // namespace
