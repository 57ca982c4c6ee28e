// Laying the census's table out in a terminal's width: rows of cells and the
// sentences under them in, lines out. Pure functions: what the cells hold
// is outside input (names from modules), so every cell is made safe for a
// terminal here, columns are counted as a terminal shows UTF-8, and text is
// wrapped between words, never inside one. A word wider than the whole line
// is the only thing ever let past the width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace census {

// The width assumed where the terminal tells none, or the output is no
// terminal.
constexpr std::size_t kDefaultTableWidth = 80;

// How a cell too wide for its column is made to fit: wrapped onto more
// lines between words, or (a path) cut from the left, an ellipsis in place
// of what is cut, so that the file's own name stays.
enum class CellFit { wrap, cutLeft };

struct TableColumn {
  std::string heading;
  CellFit fit = CellFit::wrap;
};

// A sentence under a row: `lead` starts its first line, `nextLead` each line
// it wraps onto. A `whole` text (a command to paste) is never broken: it
// follows the lead where it fits, else it has a line of its own after it.
struct TableDetail {
  std::string lead;
  std::string text;
  std::string nextLead;
  bool whole = false;
};
// "    why: " and, under it, as many spaces: the usual detail.
TableDetail labelledDetail(std::size_t indent, const std::string& label, const std::string& text);

struct TableRow {
  std::vector<std::string> cells;  // one a column; "" or "-" for none
  std::vector<TableDetail> details;
};

// Rows under a heading line (a folder); the heading is cut from the left
// like a path when it must be.
struct TableGroup {
  std::string heading;
  std::vector<TableRow> rows;
};

// The table in `width` columns, a line a string with no line end: each
// group's heading, then the column headings and its rows indented under it,
// each row followed by its details. The columns keep one width across the
// groups. Where the columns cannot fit side by side even with each cell
// wrapped to its longest word and each path cut short, each row is written
// as lines of its own instead ("  MODULE" then "    type: effect"...).
// No line is longer than `width` but one that holds a single word, or a
// whole detail, that cannot be broken.
std::vector<std::string> layOutTable(const std::vector<TableColumn>& columns,
                                     const std::vector<TableGroup>& groups, std::size_t width);

// The text (made safe for a terminal) in lines of at most `width` columns,
// broken at spaces: `lead` before the first line, `nextLead` before the
// others. A word that does not fit on a line of its own stands alone on one.
std::vector<std::string> wrapWords(std::string_view text, std::size_t width,
                                   const std::string& lead = {}, const std::string& nextLead = {});

// Text laid out as --help is, each line wrapped in `width`: a line of two
// columns ("  -j,--jobs N    probes run at once...", the second after two
// spaces or more) keeps its second column, or, where that would leave it
// fewer than 28 columns, has it on lines of their own below, indented; any
// other line goes on under its own indent.
std::string wrapHelp(std::string_view text, std::size_t width);

// The text (made safe for a terminal) whole when it takes at most `width`
// columns; else an ellipsis and as much of its end as fits after it.
std::string cutFromLeft(std::string_view text, std::size_t width);

}  // namespace census
