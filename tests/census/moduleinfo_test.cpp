/*
 * Compares the JSON5 text of a plug-in's moduleinfo.json with the JSON report of its factory, and
 * looks at the resulting state, list of differences and reason. Small builders make a file that
 * agrees with `kReport`, and each test changes one piece of the file or the report to see what the
 * check then says. Most tests hand both texts to `checkModuleInfoText` in memory. The
 * `ModuleInfoFile` fixture lays out a bundle in the temporary folder and goes through
 * `checkModuleInfo`, which also has to find the file, read it and hold it to a size limit.
 */
#include "census/moduleinfo/moduleinfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using census::checkModuleInfoText;
using census::Json;
using census::ModuleInfoCheck;
using State = ModuleInfoCheck::State;

// Both IDs are spelled out again in the reports and in the expected rows below, so a change here
// has to be made there too.
constexpr char kGainId[] = "5A6E1C439B2F4D108E7A3B65C1D0F247";
constexpr char kControllerId[] = "3C8F0E2147D6A9B4B51E66D02F9A7C88";

// What the probe reports for the example plug-in (a factory with the second
// info interface), and for a factory without it.
const std::string kReport =
    R"({"vendor":"vstcensus example","classes":[)"
    R"({"cid":"5A6E1C439B2F4D108E7A3B65C1D0F247","category":"Audio Module Class",)"
    R"("name":"Example Gain","sub":"Fx|Dynamics","vendor":"vstcensus example","version":"1.0.0"},)"
    R"({"cid":"3C8F0E2147D6A9B4B51E66D02F9A7C88","category":"Component Controller Class",)"
    R"("name":"Example Gain Controller","sub":"","vendor":"vstcensus example","version":"1.0.0"}]})";
// These classes carry just an ID, a category and a name, so the vendor, version and sub-categories
// that the example file gives have nothing to be compared with.
const std::string kBasicReport =
    R"({"vendor":"vstcensus example","classes":[)"
    R"({"cid":"5A6E1C439B2F4D108E7A3B65C1D0F247","category":"Audio Module Class",)"
    R"("name":"Example Gain"},)"
    R"({"cid":"3C8F0E2147D6A9B4B51E66D02F9A7C88","category":"Component Controller Class",)"
    R"("name":"Example Gain Controller"}]})";

// The example's file, as JSON5 the way the SDK's tools and people write it.
std::string gainClass(const std::string& cid = kGainId, const std::string& extra = "") {
  // Bare keys, single quotes, a trailing comma in a list and a hexadecimal number are all JSON5
  // that plain JSON refuses. The two sub-categories have to come out as "Fx|Dynamics" to agree
  // with `kReport`. `extra` lands after the last comma, so it is either empty or whole members.
  // The text has to start with the brace, because one test cuts off that first character to put a
  // member in front.
  return "{ CID: '" + cid +
         "', Category: 'Audio Module Class', Name: 'Example Gain',\n"
         "  Vendor: 'vstcensus example', Version: '1.0.0', SDKVersion: 'VST 3.7.9',\n"
         "  'Sub Categories': ['Fx', 'Dynamics',], 'Class Flags': 1, Cardinality: 0x7FFFFFFF," +
         extra + "\n}";
}
std::string controllerClass() {
  // Written as plain JSON, so that both styles meet in one file. Its empty list of sub-categories
  // has to equal the empty "sub" of the report.
  return "{ \"CID\": \"" + std::string(kControllerId) +
         "\", \"Category\": \"Component Controller Class\",\n"
         "  \"Name\": \"Example Gain Controller\", \"Vendor\": \"vstcensus example\",\n"
         "  \"Version\": \"1.0.0\", \"Sub Categories\": [] }";
}
std::string moduleInfo(const std::string& classes, const std::string& more = "") {
  // `more` is put between two members, so when it is not empty it has to end in a comma. `classes`
  // may be empty, or end without a comma, since one follows the list itself. The comment in the
  // first line is part of the text under test.
  return "// made by hand\n{\n  Name: 'Example', Version: '1.0.0',\n"
         "  'Factory Info': { Vendor: 'vstcensus example', URL: '', 'E-Mail': '',\n"
         "    Flags: { Unicode: true, 'Classes Discardable': false, } },\n" +
         more + "  Classes: [" + classes + "],\n}\n";
}
const std::string kExampleFile = moduleInfo(gainClass() + ",\n" + controllerClass());

Json differencesOf(const ModuleInfoCheck& check) {
  Json differences = Json::array();
  // Each difference becomes a row of class ID, field, the file's value and the factory's value. A
  // whole list can then be compared with a literal in one step, its order included, and a value
  // that one side does not have shows up as null.
  for (const auto& d : check.differences) {
    differences.push_back({d.classId, d.field, d.moduleinfo, d.factory});
  }
  return differences;
}

TEST(ModuleInfo, MatchesWhatTheFactoryReports) {
  // The text is given without a path, so `file` stays empty, and as it has no "Compatibility" that
  // member stays null rather than becoming an empty list.
  const ModuleInfoCheck check = checkModuleInfoText(kExampleFile, kReport);
  EXPECT_EQ(check.state, State::matches) << check.why << differencesOf(check).dump();
  EXPECT_TRUE(check.differences.empty());
  EXPECT_TRUE(check.compatibility.is_null());
  EXPECT_TRUE(check.file.empty());
}

// Members that are not read are passed over whatever they hold; only the
// elements of "Classes" and "Compatibility" are checked, as they are read.
TEST(ModuleInfo, MembersNotReadAreNeitherKeptNorChecked) {
  // `moduleInfo` already writes a "Factory Info", so this one repeats the key, with a list in
  // place of an object. The "Classes" inside it must not be taken for the one at the top level,
  // where the number 1 would be refused as a class.
  const std::string more =
      "Snapshots: [1, {}, 'x', []], Other: [{}, {}], 'Factory Info': [{Classes: [1]}],\n";
  // Dropping the opening brace of the gain class lets the unread member come first within the same
  // object, ahead of its "CID".
  const std::string classes =
      "{ Unread: [{}, 1], " + gainClass().substr(1) + ",\n" + controllerClass();
  const ModuleInfoCheck check = checkModuleInfoText(moduleInfo(classes, more), kReport);
  EXPECT_EQ(check.state, State::matches) << check.why;
  // Eight MiB of empty classes: refused at the first, not built whole.
  std::string empties = "{Classes: [";
  for (int i = 0; i < 1 << 20; ++i) empties += "{},";
  const ModuleInfoCheck huge = checkModuleInfoText(empties + "]}", kReport);
  EXPECT_EQ(huge.why, "class 1 of \"Classes\" has no \"CID\"");

  // A million empty sub-categories are joined as they are read (no tree of
  // a million strings), to what the factory would have to give.
  std::string subs = "'Sub Categories': [";
  // The bars stand between the elements, so 1048576 empty strings join to 1048575 bars.
  for (int i = 0; i < 1 << 20; ++i) subs += "'',";
  const ModuleInfoCheck joined = checkModuleInfoText(
      moduleInfo("{CID: '" + std::string(kGainId) + "', " + subs + "]}"), kReport);
  // This file also leaves out the controller and most fields of the gain class, so several
  // differences are expected and the one for "sub" has to be searched for.
  ASSERT_EQ(joined.state, State::differs) << joined.why;
  const auto sub = std::find_if(joined.differences.begin(), joined.differences.end(),
                                [](const auto& d) { return d.field == "sub"; });
  ASSERT_NE(sub, joined.differences.end());
  EXPECT_EQ(sub->moduleinfo, std::string((1 << 20) - 1, '|'));
  // And an "Old" ID is checked as it is read.
  const ModuleInfoCheck old = checkModuleInfoText(
      moduleInfo(gainClass(), "Compatibility: [{New: '" + std::string(kGainId) + "', Old: [" +
                                  std::string(1 << 20, ' ') + "'', '', '']}],"),
      kReport);
  EXPECT_EQ(old.why, "entry 1 of \"Compatibility\"'s \"Old\" ID 1 \"\" is not 32 hex digits");
}

// A file that lists none of a huge factory's classes: the first differences
// are listed, the rest only counted.
TEST(ModuleInfo, ManyDifferencesAreListedInPartAndCounted) {
  // Each class of the report that the file does not list gives exactly one difference. The list
  // therefore fills up to `kDifferencesListed` and the other 500 are left to `moreDifferences`.
  const std::size_t classes = census::kDifferencesListed + 500;
  std::string report = R"({"vendor":"V","classes":[)";
  for (std::size_t i = 0; i < classes; ++i) {
    // Room for 32 digits and the closing null. The number is padded with zeros, so the IDs are
    // distinct and have the right length, and the first is 32 zeros. That one is expected in front
    // because differences follow the order of the report.
    char id[33];
    std::snprintf(id, sizeof id, "%032zX", i);
    report += std::string(i ? "," : "") + R"({"cid":")" + id + R"(","category":"C","name":"N"})";
  }
  report += "]}";
  const ModuleInfoCheck check = checkModuleInfoText("{Classes: []}", report);
  EXPECT_EQ(check.state, State::differs);
  EXPECT_EQ(check.differences.size(), census::kDifferencesListed);
  EXPECT_EQ(check.moreDifferences, 500u);
  EXPECT_EQ(check.differences.front().classId, std::string(32, '0'));
}

TEST(ModuleInfo, ClassIdsAreComparedWithoutCase) {
  // Lowers the gain class's ID alone; the controller keeps its capitals, so one file holds both
  // spellings and both have to find their class in the report.
  std::string lower = kGainId;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const ModuleInfoCheck check =
      checkModuleInfoText(moduleInfo(gainClass(lower) + "," + controllerClass()), kReport);
  EXPECT_EQ(check.state, State::matches) << differencesOf(check).dump();
}

TEST(ModuleInfo, EveryFieldThatDiffersIsNamedWithBothValues) {
  const std::string file =
      moduleInfo("{CID: '" + std::string(kGainId) +
                 "', Category: 'Audio Module', Name: 'Gain', Vendor: 'someone',"
                 " Version: '1.0.1', 'Sub Categories': ['Fx', 'EQ']}, " +
                 controllerClass());
  const ModuleInfoCheck check = checkModuleInfoText(file, kReport);
  EXPECT_EQ(check.state, State::differs);
  // The rows of a class come in a fixed order: name, category, vendor, version, sub. The
  // sub-categories are compared in joined form, so a single changed element shows the whole
  // "Fx|EQ" against "Fx|Dynamics". The controller agrees and adds no row.
  EXPECT_EQ(differencesOf(check), Json::parse(R"([
    ["5A6E1C439B2F4D108E7A3B65C1D0F247", "name", "Gain", "Example Gain"],
    ["5A6E1C439B2F4D108E7A3B65C1D0F247", "category", "Audio Module", "Audio Module Class"],
    ["5A6E1C439B2F4D108E7A3B65C1D0F247", "vendor", "someone", "vstcensus example"],
    ["5A6E1C439B2F4D108E7A3B65C1D0F247", "version", "1.0.1", "1.0.0"],
    ["5A6E1C439B2F4D108E7A3B65C1D0F247", "sub", "Fx|EQ", "Fx|Dynamics"]])"));
}

TEST(ModuleInfo, AFieldTheFileLeavesOutDiffersFromTheFactorysValue) {
  const std::string file =
      moduleInfo("{CID: '" + std::string(kGainId) +
                 "', Category: 'Audio Module Class', Name: 'Example Gain'}," + controllerClass());
  const ModuleInfoCheck check = checkModuleInfoText(file, kReport);
  // A field that is left out is null and not an empty string, which keeps it apart from a field
  // the file gives as "".
  EXPECT_EQ(differencesOf(check), Json::parse(R"([
    ["5A6E1C439B2F4D108E7A3B65C1D0F247", "vendor", null, "vstcensus example"],
    ["5A6E1C439B2F4D108E7A3B65C1D0F247", "version", null, "1.0.0"],
    ["5A6E1C439B2F4D108E7A3B65C1D0F247", "sub", null, "Fx|Dynamics"]])"));
}

TEST(ModuleInfo, ClassesMissingOnEitherSide) {
  const std::string extraId = "00112233445566778899AABBCCDDEEFF";
  const std::string file =
      moduleInfo(gainClass() + ", {CID: '" + extraId + "', Category: 'x', Name: 'Gone'}");
  const ModuleInfoCheck check = checkModuleInfoText(file, kReport);
  EXPECT_EQ(check.state, State::differs);
  // A class found on one side alone gives a single row with the field "class" and its name on the
  // side that has it, and its other fields are not listed. Classes of the report that the file
  // lacks come before those that just the file has.
  EXPECT_EQ(differencesOf(check), Json::parse(R"([
    ["3C8F0E2147D6A9B4B51E66D02F9A7C88", "class", null, "Example Gain Controller"],
    ["00112233445566778899AABBCCDDEEFF", "class", "Gone", null]])"));

  // A class of the file without a name is still on the file's side.
  const ModuleInfoCheck nameless = checkModuleInfoText(
      moduleInfo(gainClass() + "," + controllerClass() + ", {CID: '" + extraId + "'}"), kReport);
  EXPECT_EQ(differencesOf(nameless),
            Json::parse(R"([["00112233445566778899AABBCCDDEEFF", "class", "", null]])"));

  // An empty list is a valid one: against `kReport` it gives one difference for each of the two
  // classes, and against a factory without classes it matches.
  const ModuleInfoCheck empty = checkModuleInfoText(moduleInfo(""), kReport);
  EXPECT_EQ(empty.differences.size(), 2u);
  EXPECT_EQ(checkModuleInfoText(moduleInfo(""), R"({"vendor":"v","classes":[]})").state,
            State::matches);
}

TEST(ModuleInfo, ABasicFactorysReportIsComparedOnlyInWhatItHas) {
  EXPECT_EQ(checkModuleInfoText(kExampleFile, kBasicReport).state, State::matches);
  // The vendor and version are wrong as well, yet the report says nothing of either, so the name
  // is the one row expected.
  const std::string renamed = moduleInfo("{CID: '" + std::string(kGainId) +
                                         "', Category: 'Audio Module Class', Name: 'Gain'," +
                                         " Vendor: 'other', Version: '9'}," + controllerClass());
  EXPECT_EQ(differencesOf(checkModuleInfoText(renamed, kBasicReport)),
            Json::parse(R"([["5A6E1C439B2F4D108E7A3B65C1D0F247", "name", "Gain",
                             "Example Gain"]])"));
}

TEST(ModuleInfo, OnlyTheClassesListOfTheReportIsRead) {
  // Members elsewhere that look like classes or their fields are passed over.
  const std::string report =
      R"({"other":{"classes":[{"cid":"00112233445566778899AABBCCDDEEFF","name":"x"}]},)"
      R"("list":[{"cid":"00112233445566778899AABBCCDDEEFF"}],"classes":[)"
      R"({"cid":"5A6E1C439B2F4D108E7A3B65C1D0F247","inner":{"name":"no","cid":"0"},)"
      R"("category":"Audio Module Class","more":["name","x"],"name":"Example Gain"},)"
      R"({"name":"Example Gain Controller","category":"Component Controller Class",)"
      R"("cid":"3c8f0e2147d6a9b4b51e66d02f9a7c88"}],"after":{"classes":[1]}})";
  const ModuleInfoCheck check = checkModuleInfoText(kExampleFile, report);
  EXPECT_EQ(check.state, State::matches) << differencesOf(check).dump();

  // A report that breaks off, or that is not an object, leaves nothing to compare with. The result
  // is then unchecked, and not a list of differences that would blame the file.
  EXPECT_EQ(checkModuleInfoText(kExampleFile, "{\"classes\":[").state, State::unchecked);
  EXPECT_EQ(checkModuleInfoText(kExampleFile, "[]").state, State::unchecked);
}

TEST(ModuleInfo, CompatibilityIsCarriedWithUpperCaseIds) {
  // The first entry is in lower case and the second in upper case, and both come out in upper
  // case. The old IDs keep their order, and an entry whose "Old" is empty is kept.
  const std::string file = moduleInfo(
      gainClass() + "," + controllerClass(),
      "  Compatibility: [ { New: '5a6e1c439b2f4d108e7a3b65c1d0f247',\n"
      "    Old: ['00112233445566778899aabbccddeeff', 'FFEEDDCCBBAA99887766554433221100'] },\n"
      "    { New: '3C8F0E2147D6A9B4B51E66D02F9A7C88', Old: [] }, ],\n");
  const Json expected = Json::parse(R"([
    {"new": "5A6E1C439B2F4D108E7A3B65C1D0F247",
     "old": ["00112233445566778899AABBCCDDEEFF", "FFEEDDCCBBAA99887766554433221100"]},
    {"new": "3C8F0E2147D6A9B4B51E66D02F9A7C88", "old": []}])");
  const ModuleInfoCheck check = checkModuleInfoText(file, kReport);
  EXPECT_EQ(check.state, State::matches);
  EXPECT_EQ(check.compatibility, expected);

  // With no report to compare with, the file is unchecked and its list still
  // carried.
  const ModuleInfoCheck unchecked = checkModuleInfoText(file, "");
  EXPECT_EQ(unchecked.state, State::unchecked);
  EXPECT_EQ(unchecked.compatibility, expected);
  // An empty list in the file gives an empty list, which differs from the null given when the file
  // has no such member.
  EXPECT_EQ(checkModuleInfoText(moduleInfo("", "Compatibility: [],"), "").compatibility,
            Json::array());
}

// `why` is searched for within the message, so a case may give just the part that matters to it.
struct Unreadable {
  std::string text;
  std::string why;
};

TEST(ModuleInfo, AFileOfTheWrongShapeIsUnreadableAndSaysWhy) {
  const std::string cid = "'" + std::string(kGainId) + "'";
  // Classes, entries and old IDs are counted from 1 in the messages, and so are lines and columns:
  // in "{Classes: [}" the stray brace is the twelfth character. An ID has to be exactly 32 hex
  // digits, so one with a G at its end is refused, and so is the form with braces and dashes. A
  // CID that is a number is refused without being quoted.
  const Unreadable cases[] = {
      {"{Classes: [}", "not JSON5: line 1, column 12: expected a value, found '}'"},
      {"", "not JSON5: line 1, column 1: the text holds no value"},
      {"[]", "it is not a JSON object"},
      {"{Name: 'x'}", "it has no \"Classes\""},
      {"{Classes: {}}", "its \"Classes\" is not a list"},
      {moduleInfo(gainClass() + ", 'text'"), "class 2 of \"Classes\" is not an object"},
      {moduleInfo("{Name: 'x'}"), "class 1 of \"Classes\" has no \"CID\""},
      {moduleInfo("{CID: 'ABC'}"), "class 1 of \"Classes\"'s \"CID\" \"ABC\" is not 32 hex digits"},
      {moduleInfo("{CID: '5A6E1C439B2F4D108E7A3B65C1D0F24G'}"), "is not 32 hex digits"},
      {moduleInfo("{CID: '{5A6E1C43-9B2F-4D10-8E7A-3B65C1D0F247}'}"), "is not 32 hex digits"},
      {moduleInfo("{CID: 42}"), "class 1 of \"Classes\"'s \"CID\" is not 32 hex digits"},
      {moduleInfo("{CID: " + cid + ", Name: 7}"),
       "class 1 of \"Classes\"'s \"Name\" is not a string"},
      {moduleInfo("{CID: " + cid + ", Version: null}"), "'s \"Version\" is not a string"},
      {moduleInfo("{CID: " + cid + ", 'Sub Categories': 'Fx|EQ'}"),
       "'s \"Sub Categories\" is not a list of strings"},
      {moduleInfo("{CID: " + cid + ", 'Sub Categories': ['Fx', 1]}"),
       "'s \"Sub Categories\" is not a list of strings"},
      {moduleInfo(gainClass() + "," + gainClass(std::string(kGainId), " Name: 'Again',")),
       "class 2 of \"Classes\" repeats the CID 5A6E1C439B2F4D108E7A3B65C1D0F247 of class 1"},
      {moduleInfo("", "Compatibility: {},"), "its \"Compatibility\" is not a list"},
      {moduleInfo("", "Compatibility: [[]],"), "entry 1 of \"Compatibility\" is not an object"},
      {moduleInfo("", "Compatibility: [{Old: []}],"),
       "entry 1 of \"Compatibility\" has no \"New\""},
      {moduleInfo("", "Compatibility: [{New: 'x', Old: []}],"),
       "entry 1 of \"Compatibility\"'s \"New\" \"x\" is not 32 hex digits"},
      {moduleInfo("", "Compatibility: [{New: " + cid + "}],"),
       "entry 1 of \"Compatibility\" has no \"Old\""},
      {moduleInfo("", "Compatibility: [{New: " + cid + ", Old: " + cid + "}],"),
       "entry 1 of \"Compatibility\"'s \"Old\" is not a list"},
      {moduleInfo("", "Compatibility: [{New: " + cid + ", Old: [" + cid + ", 'nope']}],"),
       "entry 1 of \"Compatibility\"'s \"Old\" ID 2 \"nope\" is not 32 hex digits"},
  };
  for (const Unreadable& unreadable : cases) {
    SCOPED_TRACE(unreadable.text);
    // Each text is tried with a report and without one. An empty report would make a well-formed
    // file unchecked, so this shows that the file's shape is judged whether or not there is
    // anything to compare it with, and that nothing half-read is left in the result.
    for (const std::string& report : {kReport, std::string()}) {
      const ModuleInfoCheck check = checkModuleInfoText(unreadable.text, report);
      EXPECT_EQ(check.state, State::unreadable);
      EXPECT_NE(check.why.find(unreadable.why), std::string::npos) << check.why;
      EXPECT_TRUE(check.differences.empty());
      EXPECT_TRUE(check.compatibility.is_null());
    }
  }
}

// The file on disk: where it is looked for, and what cannot be read.
namespace fs = std::filesystem;

// Gives each test a bundle with an empty Resources folder, under a root named after the test so
// that different tests do not share files.
class ModuleInfoFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("vstcensus-") + test->name());
    // A run that was killed may have left its files behind, and a leftover moduleinfo.json would
    // change what the test finds.
    fs::remove_all(root_);
    bundle_ = root_ / "Example.vst3";
    fs::create_directories(bundle_ / "Contents" / "Resources");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& relative, const std::string& text) {
    // Binary mode keeps the bytes and the size as given on every platform. The stream is a
    // temporary, so the file is flushed and closed by the end of the statement, before a check
    // reads it. The folder has to exist already.
    std::ofstream(bundle_ / relative, std::ios::binary) << text;
  }

  ModuleInfoCheck check(const fs::path& path, const std::string& report = kReport) {
    // The status is filled in first because `checkModuleInfo` is given the module alone, without a
    // separate word on whether its path is a folder or a file. The path has to exist, or the
    // expectation on `fileStatus` fails.
    census::Module module;
    module.path = path.native();
    EXPECT_TRUE(platform::fileStatus(module.path, module.status));
    return census::checkModuleInfo(module, report);
  }

  // Turns a path into the UTF-8 text in which the result gives its file, so that the two can be
  // compared on any platform.
  std::string shown(const fs::path& path) { return platform::toUtf8(path.native()); }

  fs::path root_, bundle_;
};

TEST_F(ModuleInfoFile, AbsentWithoutAFileOrABundle) {
  EXPECT_EQ(check(bundle_).state, State::absent);
  // The bundle now has a good file, yet the plain module beside it still has none: a module that
  // is a single file has no folder inside to look in.
  write("Contents/Resources/moduleinfo.json", kExampleFile);
  std::ofstream(root_ / "plain.vst3") << "a module file";
  EXPECT_EQ(check(root_ / "plain.vst3").state, State::absent);
}

TEST_F(ModuleInfoFile, ReadFromResourcesOrTheOlderPlace) {
  write("Contents/moduleinfo.json", kExampleFile);
  ModuleInfoCheck older = check(bundle_);
  EXPECT_EQ(older.state, State::matches) << older.why;
  EXPECT_EQ(older.file, shown(bundle_ / "Contents" / "moduleinfo.json"));

  // Where both are, Resources is the one read.
  write("Contents/Resources/moduleinfo.json", moduleInfo(gainClass()));
  ModuleInfoCheck newer = check(bundle_);
  EXPECT_EQ(newer.state, State::differs);
  EXPECT_EQ(newer.file, shown(bundle_ / "Contents" / "Resources" / "moduleinfo.json"));
}

// A link to nothing is no file: the older place is read.
TEST_F(ModuleInfoFile, ALinkToNothingIsPassedOver) {
  write("Contents/moduleinfo.json", kExampleFile);
  std::error_code error;
  // The target is not created, so the link is there but leads nowhere. Taking the error code
  // instead of an exception lets the test be skipped where the system refuses to make links.
  fs::create_symlink(root_ / "gone.json", bundle_ / "Contents" / "Resources" / "moduleinfo.json",
                     error);
  if (error) GTEST_SKIP() << "no links here: " << error.message();
  const ModuleInfoCheck older = check(bundle_);
  EXPECT_EQ(older.state, State::matches) << older.why;
  EXPECT_EQ(older.file, shown(bundle_ / "Contents" / "moduleinfo.json"));
}

// Makes `path` `size` bytes long by writing its last byte past the end: sparse
// where the file system allows. Not resize_file, which under Wine can fail
// with "File too large" on a file of a few megabytes.
void growTo(const fs::path& path, std::uintmax_t size) {
  // Opening for both reading and writing keeps what the file holds and fails if there is none.
  // `size` has to be at least 1 and more than the present size; a smaller one would overwrite a
  // byte and not change the length.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file) << path;
  file.seekp(static_cast<std::streamoff>(size - 1));
  file.put(' ');
  ASSERT_TRUE(file.flush()) << path;
}

TEST_F(ModuleInfoFile, AFolderOrAHugeFileIsUnreadable) {
  // A folder that bears the file's name is an error and does not send the search on to the older
  // place, although a good file waits there.
  fs::create_directories(bundle_ / "Contents" / "Resources" / "moduleinfo.json");
  write("Contents/moduleinfo.json", kExampleFile);
  ModuleInfoCheck folder = check(bundle_);
  EXPECT_EQ(folder.state, State::unreadable);
  EXPECT_FALSE(folder.why.empty());
  EXPECT_EQ(folder.why.find(shown(bundle_)), std::string::npos) << "says the path again";
  // With the Resources folder gone, the file in the older place is the one read from here on.
  fs::remove_all(bundle_ / "Contents" / "Resources");

  growTo(bundle_ / "Contents" / "moduleinfo.json", census::kMaxModuleInfoSize + 1);
  // An assertion that fails inside `growTo` leaves just that function, so the size is checked
  // again here before the test relies on it.
  ASSERT_EQ(fs::file_size(bundle_ / "Contents" / "moduleinfo.json"),
            census::kMaxModuleInfoSize + 1);
  ModuleInfoCheck huge = check(bundle_);
  EXPECT_EQ(huge.state, State::unreadable);
  EXPECT_NE(huge.why.find("too large"), std::string::npos) << huge.why;
  EXPECT_EQ(huge.why.find(shown(bundle_)), std::string::npos) << huge.why;

  // Just within the limit, it is read (and is no JSON5).
  fs::remove(bundle_ / "Contents" / "moduleinfo.json");
  // `growTo` can lengthen a file but not shorten it, so a new one is started from a single byte.
  // The limit is inclusive: exactly `kMaxModuleInfoSize` bytes are read and then fail as JSON5,
  // while one byte more is refused for its size.
  write("Contents/moduleinfo.json", "x");
  growTo(bundle_ / "Contents" / "moduleinfo.json", census::kMaxModuleInfoSize);
  EXPECT_NE(check(bundle_).why.find("not JSON5"), std::string::npos);
}

}  // namespace
