#include "census/table_layout.h"

#include <algorithm>
#include <numeric>

#include "text/terminal.h"
#include "text/utf8.h"

namespace census {
namespace {

using text::displayWidth;

constexpr std::size_t kRowIndent = 2;      // rows and column headings under a group's heading
constexpr std::size_t kColumnGap = 2;      // between two columns
constexpr std::size_t kStackedIndent = 4;  // a stacked row's fields under its first cell
// A path is cut no shorter than this (or its heading), lest it say nothing.
constexpr std::size_t kShortestCut = 12;

// The text's words, split at spaces.
std::vector<std::string> words(std::string_view text) {
  const std::string clean = text::terminalText(text);
  std::vector<std::string> list;
  std::size_t at = 0;
  while (at < clean.size()) {
    const std::size_t start = clean.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    std::size_t end = clean.find(' ', start);
    if (end == std::string::npos) end = clean.size();
    list.push_back(clean.substr(start, end - start));
    at = end;
  }
  return list;
}

// The text safe for a terminal, its words one space apart: a name's line
// ends and doubled spaces take no room of their own.
std::string normalized(std::string_view text) {
  std::string joined;
  for (const std::string& word : words(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

std::size_t longestWord(std::string_view text) {
  std::size_t longest = 0;
  for (const std::string& word : words(text)) longest = std::max(longest, displayWidth(word));
  return longest;
}

void trimEnd(std::string& line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool blank(const std::string& cell) { return cell.empty() || cell == "-"; }

std::vector<std::string> fitted(const std::string& cell, CellFit fit, std::size_t width) {
  if (fit == CellFit::cutLeft) return {cutFromLeft(cell, width)};
  std::vector<std::string> lines = wrapWords(cell, width);
  if (lines.empty()) lines.emplace_back();
  return lines;
}

void appendDetails(const std::vector<TableDetail>& details, std::size_t width,
                   std::vector<std::string>& lines) {
  for (const TableDetail& detail : details) {
    if (!detail.whole) {
      for (std::string& line : wrapWords(detail.text, width, detail.lead, detail.nextLead)) {
        lines.push_back(std::move(line));
      }
      continue;
    }
    const std::string lead = text::terminalText(detail.lead);
    const std::string text = text::terminalText(detail.text);
    if (displayWidth(lead) + displayWidth(text) <= width ||
        lead.find_first_not_of(' ') == std::string::npos) {
      lines.push_back(lead + text);
    } else {
      const std::string indent(lead.find_first_not_of(' '), ' ');
      for (std::string& line : wrapWords(lead, width, indent, detail.nextLead)) {
        lines.push_back(std::move(line));
      }
      lines.push_back(text::terminalText(detail.nextLead) + text);
    }
  }
}

// The widths of a row's cells: whole, and at their narrowest.
struct RowWidths {
  std::vector<std::size_t> natural, least;
};

RowWidths rowWidths(const std::vector<std::string>& cells,
                    const std::vector<TableColumn>& columns) {
  RowWidths widths{std::vector<std::size_t>(columns.size()),
                   std::vector<std::size_t>(columns.size())};
  for (std::size_t c = 0; c < columns.size() && c < cells.size(); ++c) {
    widths.natural[c] = displayWidth(cells[c]);
    widths.least[c] = columns[c].fit == CellFit::wrap ? longestWord(cells[c])
                                                      : std::min(widths.natural[c], kShortestCut);
  }
  return widths;
}

// The widths, from the whole ones, narrowed a column at a time to fit
// `available`: each time the column whose narrowing makes the fewest cells
// no longer fit whole (wrapped or cut), the widest where that ties. So one
// column is given up for many rows before many columns for one.
std::vector<std::size_t> narrowed(std::vector<std::size_t> widths,
                                  const std::vector<std::size_t>& least,
                                  const std::vector<RowWidths>& rows,
                                  const std::vector<bool>& stacked, std::size_t available) {
  std::size_t total = std::accumulate(widths.begin(), widths.end(), std::size_t{0});
  while (total > available) {
    std::size_t best = widths.size(), bestCost = 0;
    for (std::size_t c = 0; c < widths.size(); ++c) {
      if (widths[c] <= least[c]) continue;
      std::size_t cost = 0;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        cost += !stacked[r] && rows[r].natural[c] >= widths[c];
      }
      if (best == widths.size() || cost < bestCost ||
          (cost == bestCost && widths[c] > widths[best])) {
        best = c;
        bestCost = cost;
      }
    }
    --widths[best];  // one is there: the narrowest widths fit
    --total;
  }
  return widths;
}

// The column widths that fit `available` columns in all, over the rows not
// `stacked`. Where even the narrowest do not fit, the rows that hold the
// widest of the narrowest cells are stacked, until the rest fit or no row
// is left (an empty list).
std::vector<std::size_t> columnWidths(const std::vector<TableColumn>& columns,
                                      const std::vector<RowWidths>& rows, std::size_t available,
                                      std::vector<bool>& stacked) {
  const std::size_t count = columns.size();
  const RowWidths heading = rowWidths(
      [&] {
        std::vector<std::string> cells;
        for (const TableColumn& column : columns) cells.push_back(column.heading);
        return cells;
      }(),
      std::vector<TableColumn>(count));  // a heading is wrapped, never cut
  for (;;) {
    std::vector<std::size_t> natural = heading.natural, least = heading.least;
    bool anyRow = false;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (stacked[r]) continue;
      anyRow = true;
      for (std::size_t c = 0; c < count; ++c) {
        natural[c] = std::max(natural[c], rows[r].natural[c]);
        least[c] = std::max(least[c], rows[r].least[c]);
      }
    }
    if (!anyRow) return {};
    const std::size_t wanted = std::accumulate(natural.begin(), natural.end(), std::size_t{0});
    if (wanted <= available) return natural;
    const std::size_t needed = std::accumulate(least.begin(), least.end(), std::size_t{0});
    if (needed <= available) return narrowed(natural, least, rows, stacked, available);
    // The column whose narrowest cell is widest past its heading: its rows
    // of that width go on lines of their own.
    std::size_t worst = 0;
    for (std::size_t c = 1; c < count; ++c) {
      if (least[c] - heading.least[c] > least[worst] - heading.least[worst]) worst = c;
    }
    if (least[worst] == heading.least[worst]) return {};  // the headings alone do not fit
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (!stacked[r] && rows[r].least[worst] == least[worst]) stacked[r] = true;
    }
  }
}

// A wrapped column as wide as its widest line, not wider: the room a
// narrowed column does not use shows more of the paths.
void tighten(std::vector<std::size_t>& widths, const std::vector<TableColumn>& columns,
             const std::vector<std::string>& headingCells, const std::vector<TableGroup>& groups,
             const std::vector<bool>& stacked) {
  std::size_t freed = 0;
  std::vector<std::size_t> natural(widths.size(), 0);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    const auto widest = [&](const std::string& cell) {
      std::size_t most = 0;
      for (const std::string& line : fitted(cell, columns[c].fit, widths[c])) {
        most = std::max(most, displayWidth(line));
      }
      natural[c] = std::max(natural[c], displayWidth(cell));
      return most;
    };
    std::size_t used = widest(headingCells[c]);
    std::size_t index = 0;
    for (const TableGroup& group : groups) {
      for (const TableRow& row : group.rows) {
        if (!stacked[index++] && c < row.cells.size()) used = std::max(used, widest(row.cells[c]));
      }
    }
    if (columns[c].fit == CellFit::wrap && used < widths[c]) {
      freed += widths[c] - used;
      widths[c] = used;
    }
  }
  for (std::size_t c = 0; c < widths.size() && freed > 0; ++c) {
    if (columns[c].fit != CellFit::cutLeft) continue;
    const std::size_t given = std::min(freed, natural[c] - widths[c]);
    widths[c] += given;
    freed -= given;
  }
}

void sideBySide(const std::vector<std::string>& cells, const std::vector<TableColumn>& columns,
                const std::vector<std::size_t>& widths, std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> pieces;
  std::size_t height = 1;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    pieces.push_back(
        fitted(c < cells.size() ? cells[c] : std::string(), columns[c].fit, widths[c]));
    height = std::max(height, pieces.back().size());
  }
  for (std::size_t i = 0; i < height; ++i) {
    std::string line(kRowIndent, ' ');
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string piece = i < pieces[c].size() ? pieces[c][i] : std::string();
      line += piece;
      if (c + 1 < columns.size()) line.append(widths[c] - displayWidth(piece) + kColumnGap, ' ');
    }
    trimEnd(line);
    lines.push_back(std::move(line));
  }
}

// A row as lines of its own: its first cell, then each other cell that says
// something as "heading: text".
void stacked(const TableRow& row, const std::vector<TableColumn>& columns, std::size_t width,
             std::vector<std::string>& lines) {
  const std::size_t room = width > kRowIndent ? width - kRowIndent : 1;
  for (const std::string& piece :
       fitted(row.cells.empty() ? std::string() : row.cells[0], columns[0].fit, room)) {
    lines.push_back(std::string(kRowIndent, ' ') + piece);
    trimEnd(lines.back());
  }
  for (std::size_t c = 1; c < columns.size() && c < row.cells.size(); ++c) {
    if (blank(row.cells[c])) continue;
    const TableDetail field =
        labelledDetail(kStackedIndent, lowered(columns[c].heading), row.cells[c]);
    appendDetails({field}, width, lines);
  }
}

}  // namespace

TableDetail labelledDetail(std::size_t indent, const std::string& label, const std::string& text) {
  const std::string lead = std::string(indent, ' ') + label + ": ";
  return {lead, text, std::string(displayWidth(text::terminalText(lead)), ' ')};
}

std::vector<std::string> wrapWords(std::string_view text, std::size_t width,
                                   const std::string& lead, const std::string& nextLead) {
  std::vector<std::string> lines;
  std::string line = text::terminalText(lead);
  std::size_t used = displayWidth(line);
  bool empty = true;  // no word on the line yet
  for (const std::string& word : words(text)) {
    const std::size_t size = displayWidth(word);
    if (!empty && used + 1 + size > width) {
      lines.push_back(std::move(line));
      line = text::terminalText(nextLead);
      used = displayWidth(line);
      empty = true;
    }
    if (!empty) {
      line += ' ';
      ++used;
    }
    line += word;
    used += size;
    empty = false;
  }
  if (!empty || lines.empty()) lines.push_back(std::move(line));
  for (std::string& each : lines) trimEnd(each);
  if (lines.size() == 1 && lines[0].empty()) lines.clear();
  return lines;
}

std::string wrapHelp(std::string_view text, std::size_t width) {
  // The narrowest second column kept beside the first.
  constexpr std::size_t kLeastBeside = 28;
  std::string out;
  const auto add = [&](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) out += line + "\n";
  };
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = text::terminalText(text.substr(at, end - at));
    at = end + 1;
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    if (indent == line.size()) {
      out += "\n";
      continue;
    }
    const std::size_t gap = line.find("  ", indent);
    const std::size_t second = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
    const std::string margin(indent, ' ');
    if (indent == 0 || second == std::string::npos) {
      add(wrapWords(line, width, margin, margin));
      continue;
    }
    const std::string first = line.substr(0, second);
    const std::size_t column = displayWidth(first);
    if (width >= column + kLeastBeside) {
      add(wrapWords(line.substr(second), width, first, std::string(column, ' ')));
    } else {
      add(wrapWords(line.substr(indent, gap - indent), width, margin, margin + "  "));
      add(wrapWords(line.substr(second), width, margin + "    ", margin + "    "));
    }
  }
  return out;
}

std::string cutFromLeft(std::string_view text, std::size_t width) {
  const std::string clean = normalized(text);
  if (displayWidth(clean) <= width) return clean;
  if (width == 0) return {};
  // Each character's start and columns, to count back from the end.
  std::vector<std::pair<std::size_t, std::size_t>> characters;
  for (std::size_t at = 0; at < clean.size();) {
    const std::string_view rest = std::string_view(clean).substr(at);
    const std::size_t length = std::max<std::size_t>(1, text::utf8SequenceLength(rest));
    characters.push_back({at, displayWidth(rest.substr(0, length))});
    at += length;
  }
  std::size_t used = 0, start = clean.size();
  for (auto at = characters.rbegin(); at != characters.rend(); ++at) {
    if (used + at->second > width - 1) break;
    used += at->second;
    start = at->first;
  }
  return "\xE2\x80\xA6" + clean.substr(start);  // …
}

std::vector<std::string> layOutTable(const std::vector<TableColumn>& columns,
                                     const std::vector<TableGroup>& groups, std::size_t width) {
  std::vector<std::string> lines;
  if (columns.empty()) return lines;
  // Every cell as it is shown: safe, one line, its words one space apart.
  std::vector<TableColumn> headings = columns;
  for (TableColumn& column : headings) column.heading = normalized(column.heading);
  std::vector<TableGroup> shown = groups;
  for (TableGroup& group : shown) {
    for (TableRow& row : group.rows) {
      for (std::string& cell : row.cells) cell = normalized(cell);
    }
  }
  std::vector<RowWidths> widthsOfRows;
  for (const TableGroup& group : shown) {
    for (const TableRow& row : group.rows) widthsOfRows.push_back(rowWidths(row.cells, headings));
  }
  std::vector<bool> stackedRows(widthsOfRows.size(), false);
  const std::size_t gaps = kRowIndent + kColumnGap * (columns.size() - 1);
  std::vector<std::size_t> widths;
  if (width > gaps) widths = columnWidths(headings, widthsOfRows, width - gaps, stackedRows);
  if (widths.empty()) stackedRows.assign(stackedRows.size(), true);
  std::vector<std::string> headingCells;
  for (const TableColumn& column : headings) headingCells.push_back(column.heading);
  if (!widths.empty()) tighten(widths, headings, headingCells, shown, stackedRows);
  std::size_t index = 0;
  for (const TableGroup& group : shown) {
    if (!group.heading.empty()) lines.push_back(cutFromLeft(group.heading, width));
    bool headed = false;  // the column headings are written above the group's first row in them
    for (const TableRow& row : group.rows) {
      if (stackedRows[index++]) {
        stacked(row, headings, width, lines);
      } else {
        if (!headed) sideBySide(headingCells, headings, widths, lines);
        headed = true;
        sideBySide(row.cells, headings, widths, lines);
      }
      appendDetails(row.details, width, lines);
    }
  }
  return lines;
}

}  // namespace census
