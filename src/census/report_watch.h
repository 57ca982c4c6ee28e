// The probe's standard output examined as the census reads it, so that the
// pass over a report of hundreds of megabytes overlaps the probe's writing
// instead of following it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "census/deep_part.h"
#include "census/document_scan.h"
#include "platform/children.h"

namespace census {

// The most the census takes of one probe's standard output: twice the
// report of a million classes, far past any real module's. A probe that
// writes more (a module writing without end on its copy of the output) is
// ended there, its output dropped, and the module is bad output. Under
// --deep each line of the deep part is held to kMostDeepLineBytes as well.
constexpr std::size_t kMostOutputBytes = std::size_t{512} << 20;

class ReportWatch {
 public:
  // Under --deep (`deep`) the report is the first line, line end included;
  // what follows is the deep part, which is read apart.
  explicit ReportWatch(bool deep) : deep_(deep) {}
  ReportWatch(const ReportWatch&) = delete;  // the sink points at it
  ReportWatch& operator=(const ReportWatch&) = delete;

  // What runChild is given; it must not outlive this watch. It refuses the
  // output once it passes kMostOutputBytes, or under --deep once a line of
  // the deep part passes kMostDeepLineBytes.
  platform::OutputPiece sink() {
    return [this](std::string_view piece) { return take(piece); };
  }

  // The facts of the report, once the child has ended; none where memory ran
  // out on the way (then the report is to be examined whole, if it was kept).
  std::optional<DocumentFacts> facts();

 private:
  bool take(std::string_view piece) noexcept;
  bool deepLinesWithin(std::string_view piece);

  bool deep_;
  std::size_t total_ = 0;     // bytes taken
  std::size_t deepLine_ = 0;  // bytes of the deep part's current line
  bool reportEnded_ = false;  // under --deep: its line end was seen
  bool broken_ = false;
  DocumentScanner scanner_;
};

}  // namespace census
