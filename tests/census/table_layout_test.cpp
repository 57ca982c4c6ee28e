#include "census/table_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/terminal.h"

namespace {

using census::CellFit;
using census::TableColumn;
using census::TableDetail;
using census::TableGroup;
using census::TableRow;
using text::displayWidth;

// Whether the line is within the width, or is a single word (after its
// indent and the label it is under) that could not be broken.
bool fits(const std::string& line, std::size_t width) {
  if (displayWidth(line) <= width) return true;
  std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  const std::size_t label = line.find(": ", start);
  if (label != std::string::npos && line.find(' ', start) == label + 1) start = label + 2;
  return line.find(' ', start) == std::string::npos;
}

const std::vector<TableColumn> kColumns = {{"MODULE", CellFit::cutLeft}, {"PLUG-IN", CellFit::wrap},
                                           {"TYPE", CellFit::wrap},      {"VERSION", CellFit::wrap},
                                           {"VENDOR", CellFit::wrap},    {"STATUS", CellFit::wrap}};

TableRow zamRow(const std::string& name) {
  return {{name + ".vst3", name, "effect", "4.1.0", "Damien Zammit", "ok"}, {}};
}

// Every hostile cell a module can give, in one table.
std::vector<TableGroup> hostileGroups() {
  TableRow lineEnds = {{"a\nb.vst3", "Two\nLines\r\n", "effect", "1", "Ven\tdor", "ok"}, {}};
  TableRow controls = {{"c.vst3", "\x1B[31mRed\x07", "-", "-", "\x7F\xC2\x9B", "crashed"},
                       {census::labelledDetail(4, "why", "it rang \x07 a bell\n\nand more")}};
  TableRow longWord = {
      {"sub/folder/" + std::string(90, 'p') + ".vst3", std::string(70, 'N'), "effect", "1.0", "V",
       "ok"},
      {census::labelledDetail(4, "why", std::string(120, 'w') + " short words after it")}};
  TableRow bytes = {{"\xFF\xFE.vst3", "Caf\xC3\xA9 \xC3", "-", "-", "\xE9t\xE9", "load"}, {}};
  TableRow wide = {
      {"\xE9\x9F\xB3.vst3", "\xE9\x9F\xB3\xE6\xA5\xBD \xF0\x9F\x8E\xB9 Piano", "instrument", "2",
       "\xE5\xA5\xBD", "ok"},
      {census::labelledDetail(4, "note",
                              "\xE5\xA5\xBD\xE5\xA5\xBD\xE5\xA5\xBD \xE5\xA5\xBD\xE5\xA5\xBD "
                              "e\xCC\x81 combining marks take no column")}};
  return {{"/usr/lib/vst3:", {zamRow("ZamComp"), lineEnds, controls}},
          {"/home/someone/with/a/very/long/folder/name/that/goes/on/and/on/.vst3:",
           {longWord, bytes, wide}}};
}

TEST(TableLayout, EveryLineFitsTheWidthButAWordThatCannot) {
  const std::vector<TableGroup> groups = hostileGroups();
  for (std::size_t width : {20, 40, 60, 80, 100, 200}) {
    SCOPED_TRACE(width);
    const std::vector<std::string> lines = census::layOutTable(kColumns, groups, width);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      EXPECT_TRUE(fits(line, width));
      EXPECT_EQ(text::terminalText(line), line);               // nothing a terminal acts on
      EXPECT_EQ(line.find_last_not_of(' '), line.size() - 1);  // no trailing blanks
    }
  }
}

// The words of every cell are all shown, whatever the width: wrapped, not cut.
TEST(TableLayout, WrappingLosesNoWord) {
  const std::vector<TableGroup> groups = {
      {"/p:",
       {{{"A.vst3", "Alpha Beta Gamma Delta", "effect", "1", "Some Long Vendor Name GmbH", "ok"},
         {census::labelledDetail(4, "why", "one two three four five six seven eight nine ten")}}}}};
  for (std::size_t width : {20, 30, 45, 80}) {
    SCOPED_TRACE(width);
    std::string all;
    for (const std::string& line : census::layOutTable(kColumns, groups, width)) all += line + " ";
    for (const char* word : {"Alpha", "Beta", "Gamma", "Delta", "Some", "Long", "Vendor", "Name",
                             "GmbH", "one", "five", "ten", "A.vst3"}) {
      EXPECT_NE(all.find(std::string(" ") + word + " "), std::string::npos) << word << "\n" << all;
    }
  }
}

TEST(TableLayout, TheLayoutsAtTheirWidths) {
  const std::vector<TableColumn> columns = {
      {"MODULE", CellFit::cutLeft}, {"VENDOR", CellFit::wrap}, {"STATUS", CellFit::wrap}};
  const std::vector<TableGroup> groups = {
      {"/plugins:",
       {{{"Nested/Folder/Reverb.vst3", "Damien Zammit", "ok"}, {}},
        {{"Bad.vst3", "-", "crashed (cached)"},
         {census::labelledDetail(4, "why", "The module crashed while loading.")}}}}};
  const struct {
    std::size_t width;
    std::vector<std::string> lines;
  } cases[] = {
      // Room for everything: columns at their widths, two spaces apart.
      {80,
       {"/plugins:", "  MODULE                     VENDOR         STATUS",
        "  Nested/Folder/Reverb.vst3  Damien Zammit  ok",
        "  Bad.vst3                   -              crashed (cached)",
        "    why: The module crashed while loading."}},
      // Short of room: the path cut from the left, words wrapped in their
      // columns, the detail wrapped under its label; what room is left
      // shows more of the path.
      {36,
       {"/plugins:", "  MODULE            VENDOR  STATUS",
        "  \xE2\x80\xA6"
        "der/Reverb.vst3  Damien  ok",
        "                    Zammit", "  Bad.vst3          -       crashed",
        "                            (cached)", "    why: The module crashed while",
        "         loading."}},
      // Too narrow for columns: each row as lines of its own.
      {20,
       {"/plugins:", "  \xE2\x80\xA6older/Reverb.vst3", "    vendor: Damien", "            Zammit",
        "    status: ok", "  Bad.vst3", "    status: crashed", "            (cached)",
        "    why: The module", "         crashed", "         while", "         loading."}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.width);
    EXPECT_EQ(census::layOutTable(columns, groups, test.width), test.lines);
  }
}

// A row with a word too long for any column it could have is written on
// lines of its own; the other rows keep their columns, and headings come
// above the first row in columns.
TEST(TableLayout, AnUnbreakableRowAloneIsStacked) {
  const std::vector<TableColumn> columns = {
      {"MODULE", CellFit::cutLeft}, {"PLUG-IN", CellFit::wrap}, {"STATUS", CellFit::wrap}};
  const std::string word(30, 'W');
  const std::vector<TableGroup> groups = {{"/p:",
                                           {{{"Long.vst3", word, "ok"}, {}},
                                            {{"A.vst3", "Comp", "ok"}, {}},
                                            {{"B.vst3", "Gate", "load"}, {}}}}};
  EXPECT_EQ(census::layOutTable(columns, groups, 30),
            (std::vector<std::string>{"/p:", "  Long.vst3", "    plug-in: " + word,
                                      "    status: ok", "  MODULE  PLUG-IN  STATUS",
                                      "  A.vst3  Comp     ok", "  B.vst3  Gate     load"}));
}

// A command to paste is never broken: after its lead where it fits, else
// on a line of its own; nothing else is past the width.
TEST(TableLayout, AWholeDetailIsNeverBroken) {
  const std::vector<TableColumn> columns = {{"MODULE", CellFit::cutLeft}};
  const std::string command = "`vstcensus --unblock '/p/a b `x` c.vst3'`";
  const TableDetail whole{"         to try it again: ", command, "           ", true};
  const std::vector<TableGroup> groups = {{"/p:", {{{"A.vst3"}, {whole}}}}};
  EXPECT_EQ(census::layOutTable(columns, groups, 80),
            (std::vector<std::string>{"/p:", "  MODULE", "  A.vst3",
                                      "         to try it again: " + command}));
  EXPECT_EQ(census::layOutTable(columns, groups, 30),
            (std::vector<std::string>{"/p:", "  MODULE", "  A.vst3",
                                      "         to try it again:", "           " + command}));
}

TEST(TableLayout, WrapWords) {
  const struct {
    const char* text;
    std::size_t width;
    const char* lead;
    const char* nextLead;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 10, "", "", {}},
      {"  ", 10, "", "", {}},
      {"one", 10, "", "", {"one"}},
      {"one two three", 9, "", "", {"one two", "three"}},
      {"one two three", 7, "", "", {"one two", "three"}},
      {"one  two\n\tthree", 80, "", "", {"one two three"}},
      {"abcdefghijkl xy", 5, "", "", {"abcdefghijkl", "xy"}},  // a word longer than the line
      {"a b c", 6, "> ", "  ", {"> a b", "  c"}},
      {"x", 1, "why: ", "     ", {"why: x"}},  // the lead alone is wider
      {"\xE5\xA5\xBD\xE5\xA5\xBD \xE5\xA5\xBD",
       5,
       "",
       "",
       {"\xE5\xA5\xBD\xE5\xA5\xBD", "\xE5\xA5\xBD"}},
      {"bell\x07 \x1B[0m", 20, "", "", {"bell? ?[0m"}},
      {"\xFF\xFE ok", 20, "", "", {"\xEF\xBF\xBD\xEF\xBF\xBD ok"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(census::wrapWords(test.text, test.width, test.lead, test.nextLead), test.lines);
  }
}

TEST(TableLayout, HelpInTheWidth) {
  const std::string help =
      "Scans VST 3 plug-in modules, each in a probe process of its own.\n"
      "\n"
      "Options:\n"
      "  -j,--jobs N       probes run at once, 1 to 1024 (default: the number of cores)\n"
      "  --json Excludes: --jsonl  one JSON document instead of the table\n"
      "  --check";
  const struct {
    std::size_t width;
    const char* text;
  } cases[] = {
      {100,
       "Scans VST 3 plug-in modules, each in a probe process of its own.\n\nOptions:\n"
       "  -j,--jobs N       probes run at once, 1 to 1024 (default: the number of cores)\n"
       "  --json Excludes: --jsonl  one JSON document instead of the table\n  --check\n"},
      // The second column kept, wrapped under itself.
      {50,
       "Scans VST 3 plug-in modules, each in a probe\nprocess of its own.\n\nOptions:\n"
       "  -j,--jobs N       probes run at once, 1 to 1024\n"
       "                    (default: the number of cores)\n"
       "  --json Excludes: --jsonl\n"
       "      one JSON document instead of the table\n  --check\n"},
      // Too narrow for two columns: the second below the first.
      {30,
       "Scans VST 3 plug-in modules,\neach in a probe process of its\nown.\n\nOptions:\n"
       "  -j,--jobs N\n      probes run at once, 1 to\n      1024 (default: the\n"
       "      number of cores)\n  --json Excludes: --jsonl\n      one JSON document\n"
       "      instead of the table\n  --check\n"},
  };
  for (const auto& test : cases) {
    const std::string wrapped = census::wrapHelp(help, test.width);
    EXPECT_EQ(wrapped, test.text) << test.width << "\n" << wrapped;
  }
}

TEST(TableLayout, CutFromLeft) {
  const struct {
    const char* text;
    std::size_t width;
    const char* cut;
  } cases[] = {
      {"Short.vst3", 20, "Short.vst3"},
      {"Short.vst3", 10, "Short.vst3"},
      {"Folder/Long.vst3", 10, "\xE2\x80\xA6Long.vst3"},
      {"abc", 1, "\xE2\x80\xA6"},
      {"abc", 0, ""},
      // A wide character is never split: one column is left unused.
      {"x\xE9\x9F\xB3\xE9\x9F\xB3", 4, "\xE2\x80\xA6\xE9\x9F\xB3"},
      {"dir/\xFF"
       "a",
       3,
       "\xE2\x80\xA6\xEF\xBF\xBD"
       "a"},
      {"a\nb", 5, "a b"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    const std::string cut = census::cutFromLeft(test.text, test.width);
    EXPECT_EQ(cut, test.cut);
    EXPECT_LE(displayWidth(cut), test.width);
  }
}

}  // namespace
