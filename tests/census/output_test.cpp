#include "census/output.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "census/progress.h"
#include "census/result.h"
#include "census/table_cell.h"
#include "json_document.h"
#include "text/terminal.h"

namespace {

using census::Json;
using census::ModuleResult;
using census::Status;

std::vector<ModuleResult> sample() {
  ModuleResult ok;
  ok.path = "/plugins/Good.vst3";
  ok.status = Status::ok;
  ok.document =
      R"({"vendor":"Acme\nLtd","classes":[{"cid":"01","category":"Audio Module Class","name":"a",)"
      R"("sub":"Fx|Delay","version":"1.2"},{"cid":"02","category":"Component Controller Class",)"
      R"("name":"b"}]})";
  ok.cached = true;
  ModuleResult crashed;
  crashed.path = "/plugins/Caf\xC3\xA9.vst3";
  crashed.status = Status::crashed;
  crashed.signalled = true;
  crashed.code = 11;
  crashed.stderrText = "bad \xFF byte";
  ModuleResult hung;
  hung.path = "/h.vst3";
  hung.status = Status::timeout;
  return {ok, crashed, hung};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  // A line feed at the very end adds no empty row, so the number of rows is the number of lines
  // written.
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// A string is quoted as the JSON library writes it, whether or not it takes
// the short way of text that needs no escape.
TEST(Output, AStringIsQuotedAsTheJsonLibraryQuotesIt) {
  const std::string cases[] = {
      "",
      "/usr/lib/vst3/Zam Comp.vst3",
      "say \"this\"",
      "C:\\VST3\\a.vst3",
      "tab\there\nnew line",
      std::string("nul\0byte", 8),
      "\x7f",
      "caf\xc3\xa9 \xe2\x82\xac",
      "cut \xc3",
      "\xff\xfe",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(census::quoteJson(text),
              Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
        << text;
  }
}

TEST(Output, JsonLinesParseOneEach) {
  const auto results = sample();
  const Json ok = Json::parse(census::jsonLine(results[0]));
  // The type has to be the first member written, so that a reader can tell what a line is from its
  // start.
  EXPECT_EQ(ok.begin().key(), "type");
  EXPECT_EQ(ok["type"], "module");
  EXPECT_EQ(ok["path"], "/plugins/Good.vst3");
  EXPECT_EQ(ok["status"], "ok");
  EXPECT_EQ(ok["exit"], 0);
  EXPECT_EQ(ok["document"]["classes"].size(), 2u);
  EXPECT_EQ(ok["cached"], true);
  const std::string line = census::jsonLine(results[1]);
  // The first line feed is also the last character, so nothing inside the line breaks it in two.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const Json crashed = Json::parse(line);  // the stray byte is replaced
  // The same `code` is written as "signal" when `signalled` is set and as "exit" otherwise. A
  // module that timed out ended neither way and has neither member.
  EXPECT_EQ(crashed["signal"], 11);
  EXPECT_FALSE(crashed.contains("exit"));
  EXPECT_TRUE(crashed["document"].is_null());
  EXPECT_EQ(crashed["stderr"], "bad \xEF\xBF\xBD byte");
  const Json hung = Json::parse(census::jsonLine(results[2]));
  EXPECT_FALSE(hung.contains("exit") || hung.contains("signal"));
}

// The file loaded and its change are the output's, never the cache's; a
// change the run could not know is left out rather than guessed.
TEST(Output, TheFileLoadedAndItsChange) {
  // The expected text is compared as written and not parsed, so a number that lost digits on the
  // way would show: the long time is more than a double holds exactly, and the largest size needs
  // all 64 bits unsigned. "fileBytes" appears where the name comes with its bytes, and "change" is
  // left out when it is unknown.
  const struct {
    std::optional<census::FileKey> key;
    const char* expected;  // the members after "stderr", up to "cached"
  } cases[] = {
      {std::nullopt, ""},
      {census::FileKey{{"/p/A.vst3/Contents/x86_64-linux/A.so", ""},
                       7,
                       1765800000123456789,
                       census::Change::same},
       R"(,"file":"/p/A.vst3/Contents/x86_64-linux/A.so","size":7,"modified":1765800000123456789,"change":"same")"},
      {census::FileKey{{"/p/\xEF\xBF\xBD", "2f70ff"}, 0, -1, census::Change::fresh},
       R"(,"file":"/p/)"
       "\xEF\xBF\xBD"
       R"(","fileBytes":"2f70ff","size":0,"modified":-1,"change":"new")"},
      {census::FileKey{{"/c", ""}, 18446744073709551615u, 0, census::Change::changed},
       R"(,"file":"/c","size":18446744073709551615,"modified":0,"change":"changed")"},
      {census::FileKey{{"/u", ""}, 1, 2, census::Change::unknown},
       R"(,"file":"/u","size":1,"modified":2)"},
  };
  for (const auto& c : cases) {
    ModuleResult result = sample()[0];
    result.key = c.key;
    const std::string line = census::jsonLine(result);
    // The searched text is 11 characters long, so `from` is the comma right after it. This works
    // because the first sample has an empty error text.
    const std::size_t from = line.find("\"stderr\":\"\"") + 11;
    EXPECT_EQ(line.substr(from, line.find(",\"cached\"") - from), c.expected) << line;
    const std::string stored = census::resultJson(result, census::DocumentForm::apart, false);
    EXPECT_EQ(stored.find("\"file\""), std::string::npos) << stored;
  }
}

TEST(Output, JsonDocumentHoldsEveryResultInOrder) {
  const Json document = Json::parse(census_test::jsonDocument(sample(), "9.9"));
  EXPECT_EQ(document["format"], 1);
  EXPECT_EQ(document["version"], "9.9");
  ASSERT_EQ(document["modules"].size(), 3u);
  EXPECT_EQ(document["modules"][2]["status"], "timeout");
  // An object in the document is otherwise like a line, but its place in "modules" already says
  // what it is.
  EXPECT_FALSE(document["modules"][2].contains("type"));  // the lines' member only
  // Every status is counted, those with no module too.
  EXPECT_EQ(document["counts"], Json::parse(R"({"ok":1,"load":0,"nofactory":0,"factory":0,
      "instance":0,"crashed":1,"timeout":1,"bad-output":0,"missing":0,"check-failed":0})"));
  EXPECT_EQ(Json::parse(census_test::jsonDocument({}, "1"))["modules"].size(), 0u);
}

// The document and the lines' start and end say the same of the scan: the
// roots as exact names, how complete it is, what was said, the conflicts.
TEST(Output, DocumentAndLinesShareWhatTheyTellOfTheScan) {
  // Each part of the summary is given something to show. Some names come with their bytes in
  // hexadecimal, and these are the ones that get a "pathBytes" next to the readable path.
  census::ScanSummary summary;
  summary.version = "2.0";
  summary.roots = {{"/usr/lib/vst3", ""}, {"/p/\xEF\xBF\xBD", "2f702fff"}};
  summary.found = 7;
  summary.completion.interrupted = true;
  summary.completion.left = 4;
  summary.completion.leftPaths = {{"/usr/lib/vst3/Hung.vst3", ""}, {"/p/\xEF\xBF\xBD", "2f702fff"}};
  summary.completion.unsearched = 1;
  // The counts go by position, in the order in which the statuses are written out below: the 3 is
  // "ok" and the 1 in ninth place is "missing".
  summary.counts = {3, 0, 0, 0, 0, 0, 0, 0, 1};
  summary.warnings = {"cannot read the folder /p/esc\x1B[31m"};
  summary.conflicts = {{"AB", {"/a", "/b"}, 2}};
  summary.passedOver = {{{"C:\\x86\\Old.vst3", ""}, "32-bit"}};
  summary.removed = {{"/p/gone.vst3", ""}, {"/p/\xEF\xBF\xBD", "2f702fff"}};
  const Json start = Json::parse(census::startLine(summary));
  EXPECT_EQ(start, Json::parse(R"({"type":"start","format":1,"version":"2.0","roots":
      [{"path":"/usr/lib/vst3"},{"path":"/p/�","pathBytes":"2f702fff"}],"found":7})"));
  // An interrupted scan is not complete. "left" is a number of its own and not the length of
  // "leftPaths": here 4 modules are left and two are named.
  const Json end = Json::parse(census::endLine(summary));
  EXPECT_EQ(end, Json::parse(R"({"type":"end","complete":false,"interrupted":true,"left":4,
      "leftPaths":[{"path":"/usr/lib/vst3/Hung.vst3"},{"path":"/p/�","pathBytes":"2f702fff"}],
      "unsearched":1,"counts":{"ok":3,"load":0,"nofactory":0,"factory":0,"instance":0,
      "crashed":0,"timeout":0,"bad-output":0,"missing":1,"check-failed":0},"warnings":["cannot read the folder /p/esc\u001b[31m"],
      "passedOver":[{"path":"C:\\x86\\Old.vst3","why":"32-bit"}],
      "removed":[{"path":"/p/gone.vst3"},{"path":"/p/�","pathBytes":"2f702fff"}],
      "conflicts":[{"cid":"AB","declarations":2,"modules":["/a","/b"]}]})"));
  std::string text;
  // The document is handed over in pieces, which have to be put together before the text can be
  // parsed.
  census::writeJsonDocument({}, summary, [&](std::string_view piece) { text += piece; });
  Json document = Json::parse(text);
  EXPECT_EQ(document["roots"], start["roots"]);
  // These are compared with the end line and not with a second literal, so a change made to one of
  // the two forms alone fails here.
  for (const char* member : {"complete", "interrupted", "left", "unsearched", "counts", "warnings",
                             "passedOver", "removed", "conflicts"}) {
    EXPECT_EQ(document[member], end[member]) << member;
  }
  // Each line is one line.
  EXPECT_EQ(census::endLine(summary).find('\n'), census::endLine(summary).size() - 1);
}

TEST(Output, TableHasAlignedColumnsAndCounts) {
  // Each module under the folder it is in, by its name there; the columns
  // keep one width across the folders.
  EXPECT_EQ(census::table(sample()),
            "/plugins:\n"
            "  MODULE     PLUG-IN  TYPE    VERSION  VENDOR    STATUS\n"
            "  Good.vst3  a        effect  1.2      Acme Ltd  ok (cached)\n"
            "  Caf\xC3\xA9.vst3  -        -       -        -         crashed\n"
            "/:\n"
            "  MODULE     PLUG-IN  TYPE    VERSION  VENDOR    STATUS\n"
            "  h.vst3     -        -       -        -         timeout\n"
            "3 modules: 1 crashed, 1 ok, 1 timeout\n");
}

// Nothing found where everything was searched is said in a sentence; a scan
// cut short still says how far it came.
TEST(Output, AnEmptyResultSaysWhereNothingWasFound) {
  census::TableView view;
  view.roots = {"/usr/lib/vst3", "/home/me/.vst3"};
  view.home = "/home/me";
  census::Completion interrupted;
  interrupted.interrupted = true;
  interrupted.left = 2;
  struct Case {
    census::Completion completion;
    std::vector<std::string> roots;
    std::string text;
  } cases[] = {
      {{}, view.roots, "no VST 3 plug-ins found in /usr/lib/vst3, ~/.vst3\n"},
      {{}, {}, "no VST 3 plug-ins found: there was no folder to search\n"},
      {interrupted, view.roots,
       "0 modules; interrupted, 2 not scanned\nsearched: /usr/lib/vst3, ~/.vst3\n"},
  };
  for (const auto& c : cases) {
    view.roots = c.roots;
    EXPECT_EQ(census::table({}, {}, c.completion, view), c.text);
  }
}

// A probed module's plug-ins and vendor are those noted as its output was
// read, not looked up again in a document that may be hundreds of
// megabytes; a cached one's are read from its document.
TEST(Output, TableTakesWhatWasNotedOfTheDocument) {
  std::vector<ModuleResult> results = sample();
  results[0].cached = false;
  census::DocumentSummary noted;
  noted.vendor = "Noted";
  noted.classCount = 7;
  noted.audioClassCount = 5;
  noted.audioClasses = {{"0A", "Synth", "9", "Instrument|Synth"}, {"0B", "Pad", "9", "Instrument"}};
  results[0].summary = noted;
  ModuleResult noVendor = results[0];
  noVendor.path = "/plugins/NoVendor.vst3";
  noVendor.summary = census::DocumentSummary{};
  results.push_back(noVendor);
  const auto rows = lines(census::table(results));
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[2], "  Good.vst3      Synth, Pad and 3 more  instrument  9        Noted   ok");
  EXPECT_EQ(rows[4], "  NoVendor.vst3  -                      -           -        -       ok");
  const auto cached = lines(census::table(sample()));
  EXPECT_NE(cached[2].find("Acme Ltd"), std::string::npos);
}

// Wide characters take two columns, combining marks none; control
// characters of either set would act on the terminal.
TEST(Output, TableAlignsByColumnsAndShowsNoControlCharacter) {
  std::vector<ModuleResult> results(4);
  const char* paths[] = {"/p/\xE6\x97\xA5\xE6\x9C\xAC.vst3", "/p/e\xCC\x81.vst3",
                         "/p/esc\x1B[31mRED\xC2\x9B"
                         "2J.vst3",
                         "/p/plain.vst3"};
  for (std::size_t i = 0; i < results.size(); ++i) {
    results[i].path = paths[i];
    results[i].status = Status::load;
    results[i].detail = "named \x1B]0;title\x07 here";
  }
  const std::string text = census::table(results);
  EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
  EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  const auto rows = lines(text);
  ASSERT_EQ(rows.size(), 11u) << text;
  // The status column starts at the same terminal column on every row.
  const std::size_t column = text::displayWidth(rows[1].substr(0, rows[1].find("STATUS")));
  for (std::size_t row = 2; row < 10; row += 2) {
    const std::string& line = rows[row];
    EXPECT_EQ(text::displayWidth(line.substr(0, line.find("load"))), column) << line;
    EXPECT_EQ(rows[row + 1], "    why: named ?]0;title? here");
  }
}

// What was found is said under the row it belongs to, wrapped in the width;
// modules that declare one class ID are said in a sentence before the count.
TEST(Output, TableSaysWhyUnderTheRowAndConflictsBeforeTheCount) {
  auto results = sample();
  results[0].notes = {"No classes."};
  results[0].moduleinfo.state = census::ModuleInfoCheck::State::differs;
  results[0].moduleinfo.differences = {{"AB", "name", "Old\nName", "New"},
                                       {"CD", "class", nullptr, "Only Here"}};
  results[1].reason = "crashed";
  results[1].detail = "The plug-in crashed\twith SIGSEGV.";
  results[1].next = {"it will be skipped from now on",
                     {{"to try it again", "vstcensus --unblock '/plugins/Caf\xC3\xA9.vst3'"}}};
  results[2].moduleinfo.state = census::ModuleInfoCheck::State::unreadable;
  results[2].moduleinfo.why = "line 3, column 1: unexpected '}'";
  const std::vector<census::ConflictGroup> conflicts = {
      {"AB", {"/plugins/Good.vst3", "/h.vst3"}, 3}};
  EXPECT_EQ(census::table(results, conflicts),
            "/plugins:\n"
            "  MODULE     PLUG-IN  TYPE    VERSION  VENDOR    STATUS\n"
            "  Good.vst3  a        effect  1.2      Acme Ltd  ok (cached)\n"
            "    note: No classes.\n"
            "    moduleinfo.json differs: class AB name: \"Old\\nName\" in the file, \"New\" from\n"
            "      the factory\n"
            "    moduleinfo.json differs: class CD (\"Only Here\") is reported by the factory\n"
            "      but not listed in the file\n"
            "  Caf\xC3\xA9.vst3  -        -       -        -         crashed\n"
            // No tab to break the layout; the next step after the why.
            "    why: The plug-in crashed with SIGSEGV. It will be skipped from now on.\n"
            // A command whole, after what it does, to paste into a shell.
            "         to try it again: `vstcensus --unblock '/plugins/Caf\xC3\xA9.vst3'`\n"
            "/:\n"
            "  MODULE     PLUG-IN  TYPE    VERSION  VENDOR    STATUS\n"
            "  h.vst3     -        -       -        -         timeout\n"
            "    moduleinfo.json is unreadable: line 3, column 1: unexpected '}'\n"
            // The class ID is no audio class's the table noted: the modules
            // are named by their files.
            "Good.vst3 in /plugins and h.vst3 in / declare the same class ID, AB; a host\n"
            "  loads only one of them.\n"
            "3 modules: 1 crashed, 1 ok, 1 timeout\n");
}

// The marks a person needs of the last scan: what is new where a last scan
// saw others, what changed, what is gone; on a first scan, nothing.
TEST(Output, TableSaysWhatChangedSinceTheLastScan) {
  auto results = sample();
  const auto key = [](census::Change change) {
    census::FileKey key;
    key.change = change;
    return key;
  };
  results[0].key = key(census::Change::same);
  results[1].key = key(census::Change::changed);
  results[2].key = key(census::Change::fresh);
  census::TableView view;
  view.roots = {"/plugins", "/"};
  view.removed = {{"/plugins/Gone.vst3", ""}};
  const auto rows = lines(census::table(results, {}, {}, view));
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[7], "3 modules: 1 crashed, 1 ok, 1 timeout");
  EXPECT_NE(rows[2].find("ok (cached)"), std::string::npos) << rows[2];
  EXPECT_NE(rows[3].find("crashed (changed)"), std::string::npos) << rows[3];
  EXPECT_NE(rows[6].find("timeout (new)"), std::string::npos) << rows[6];
  EXPECT_EQ(rows[8], "since the last scan: 1 new, 1 changed, 1 removed");
  EXPECT_EQ(rows[9], "removed since the last scan: Gone.vst3 in /plugins");
  EXPECT_EQ(rows[10], "searched: /plugins, /");

  // A first scan: every module is new, which says nothing.
  for (ModuleResult& result : results) result.key = key(census::Change::fresh);
  const std::string first = census::table(results);
  EXPECT_EQ(first.find("(new)"), std::string::npos) << first;
  EXPECT_EQ(first.find("since the last scan"), std::string::npos) << first;
  // Many gone: the first few named, the rest counted.
  view.removed.assign(25, {"/plugins/Gone.vst3", ""});
  const auto many = lines(census::table(results, {}, {}, view));
  EXPECT_EQ(many[many.size() - 2], "and 15 more removed (--json lists them all)");
}

// What a module's report says is cut to a sane width in columns, never
// splitting a character.
TEST(Output, ReportCellsAreCutToASaneWidth) {
  const struct {
    std::string text;
    std::string shown;
  } cells[] = {
      {std::string(60, 'v'), std::string(60, 'v')},
      {std::string(61, 'v'), std::string(59, 'v') + "\xE2\x80\xA6"},
      {std::string(20 << 20, 'v'), std::string(59, 'v') + "\xE2\x80\xA6"},
      {std::string(58, 'v') + "\xC3\xA9\xC3\xA9\xC3\xA9",
       std::string(58, 'v') + "\xC3\xA9\xE2\x80\xA6"},
      {"", ""},
  };
  std::string wide30, wide29;  // 日: two columns each
  for (int i = 0; i < 30; ++i) wide30 += "\xE6\x97\xA5";
  wide29 = wide30.substr(0, 29 * 3);
  const struct {
    std::string text;
    std::string shown;
  } wideCells[] = {
      {wide30, wide30},
      {wide30 + "x", wide29 + "\xE2\x80\xA6"},
  };
  for (const auto& c : wideCells) {
    SCOPED_TRACE("wide");
    EXPECT_EQ(census::clippedCell(c.text), c.shown);
  }
  for (const auto& c : cells) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(census::clippedCell(c.text), c.shown);
  }

  ModuleResult forged;
  forged.path = "/plugins/" + std::string(200, 'p') + ".vst3";
  forged.status = Status::ok;
  const std::string huge(1 << 20, 'x');
  forged.document =
      census::Json{{"vendor", huge}, {"classes", {{{"name", huge}, {"category", huge}}}}}.dump();
  census::TableView longTable;
  longTable.longTable = true;
  const std::string text = census::table({forged}, {}, {}, longTable);
  EXPECT_LT(text.size(), 1000u) << text.substr(0, 1000);
  // The path is cut from the left, its end kept: the row fits the width.
  const auto rows = lines(text);
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(rows[1].rfind("  \xE2\x80\xA6ppp", 0), 0u) << rows[1];
  EXPECT_EQ(rows[1].substr(rows[1].size() - 8), "ppp.vst3") << rows[1];
  for (const std::string& line : lines(text)) EXPECT_LE(text::displayWidth(line), 80u) << line;
}

TEST(Output, FindingsAreOutputOnly) {
  ModuleResult result = sample()[1];
  result.step = "class 3";
  result.reason = "crashed";
  result.detail = "Why.";
  result.notes = {"A note."};
  result.moduleinfo.state = census::ModuleInfoCheck::State::matches;
  result.moduleinfo.file = "/m.vst3/Contents/Resources/moduleinfo.json";
  result.moduleinfo.compatibility = Json::parse(R"([{"new":"AB","old":["CD"]}])");
  result.conflicts = {{"AB", 1}};
  const Json line = Json::parse(census::jsonLine(result));
  EXPECT_EQ(line["step"], "class 3");
  EXPECT_EQ(line["reason"], "crashed");
  EXPECT_EQ(line["detail"], "Why.");
  EXPECT_EQ(line["notes"], Json::parse(R"(["A note."])"));
  // The compatibility list is not repeated inside "moduleinfo"; it is a member of the line itself.
  EXPECT_EQ(
      line["moduleinfo"],
      Json::parse(R"({"state":"matches","file":"/m.vst3/Contents/Resources/moduleinfo.json"})"));
  EXPECT_EQ(line["compatibility"], result.moduleinfo.compatibility);
  EXPECT_EQ(line["conflicts"], Json::parse(R"([{"cid":"AB","declarations":1}])"));
  // The cache keeps what the probe's run told, not what this run found.
  const Json entry = Json::parse(census::resultJson(result, census::DocumentForm::text, false));
  EXPECT_EQ(entry["reason"], "crashed");
  EXPECT_EQ(entry["step"], "class 3");
  for (const char* member : {"notes", "moduleinfo", "compatibility", "conflicts", "cached"}) {
    EXPECT_FALSE(entry.contains(member)) << member;
  }
}

// The line fits the terminal, whatever the name holds, and names the module
// that has been running longest.
TEST(Progress, LineFitsTheTerminalAndShowsNoControlCharacter) {
  // The text is cut or padded to one column less than the terminal has, so the cursor does not run
  // over the edge: with 20 columns, 15 characters get 4 blanks. The padding wipes out what a
  // longer line left behind. In 4 columns the wide character would need a fourth cell, so a blank
  // takes its place. Zero columns still give one character.
  struct Case {
    std::string text;
    std::size_t columns;
    std::string line;
  } cases[] = {
      {"[3/10] Foo.vst3", 20, "\r[3/10] Foo.vst3    "},
      {"[3/10] Foo.vst3", 10, "\r[3/10] Fo"},
      {std::string(300, 'x'), 60, "\r" + std::string(59, 'x')},
      // A wide character is shown whole or not at all; the rest is padded.
      {"ab\xE6\x97\xA5", 4, "\rab "},
      {"ab\xE6\x97\xA5", 5, "\rab\xE6\x97\xA5"},
      {"esc\x1B[2J\xC2\x9B.vst3", 20, "\resc?[2J?.vst3      "},
      {"new\nline", 12, "\rnew line   "},
      {"tiny", 0, "\rt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(census::progressLine(c.text, c.columns), c.line) << c.text << " " << c.columns;
  }
  // Five blanks for six columns, between two carriage returns, so the cursor ends up at the start
  // of an empty line.
  EXPECT_EQ(census::clearedProgressLine(6), "\r     \r");
}

TEST(Progress, ScanTextNamesTheLongestRunningModule) {
  struct Case {
    std::size_t done, total;
    std::string name;
    long seconds;
    std::size_t others, columns;
    std::string text;
  } cases[] = {
      {11, 12, "Stuck.vst3", 6, 0, 80, "[11/12] Stuck.vst3 running 6 s"},
      {3, 12, "Slow.vst3", 40, 2, 80, "[3/12] Slow.vst3 running 40 s (+2 more)"},
      {12, 12, "", 0, 0, 80, "[12/12]"},
      // Too long: the name is cut, marked, and the time stays.
      {1, 2, std::string(100, 'x'), 7, 0, 40, "[1/2] " + std::string(20, 'x') + "~ running 7 s"},
      {1, 2, "a\xE6\x97\xA5\xE6\x9C\xAC.vst3", 1, 0, 23, "[1/2] a\xE6\x97\xA5~ running 1 s"},
      {1, 2, "esc\x1B[2J", 1, 0, 80, "[1/2] esc?[2J running 1 s"},
  };
  for (const Case& c : cases) {
    const std::string text =
        census::scanProgressText(c.done, c.total, c.name, c.seconds, c.others, c.columns);
    EXPECT_EQ(text, c.text);
    // Strictly less, because `progressLine` leaves the last column free and would otherwise cut
    // the end of the time.
    EXPECT_LT(text::displayWidth(text), c.columns);
  }
}

}  // namespace
