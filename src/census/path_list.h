// A list of paths given with --from: one a line, or NUL-separated (-0) for
// names that hold line ends.
#pragma once

#include <string>
#include <vector>

namespace census {

// The paths in `text`, in order. Lines may end in CR LF; empty entries are
// passed over, so a last line end or NUL adds none.
std::vector<std::string> splitPathList(const std::string& text, bool nulSeparated);

}  // namespace census
