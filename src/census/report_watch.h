// The probe's standard output examined as the census reads it, so that the
// pass over a report of hundreds of megabytes overlaps the probe's writing
// instead of following it.
#pragma once

#include <optional>
#include <string_view>

#include "census/document_scan.h"
#include "platform/children.h"

namespace census {

class ReportWatch {
 public:
  // Under --deep (`deep`) the report is the first line, line end included;
  // what follows is the deep part, which is read apart.
  explicit ReportWatch(bool deep) : deep_(deep) {}
  ReportWatch(const ReportWatch&) = delete;  // the sink points at it
  ReportWatch& operator=(const ReportWatch&) = delete;

  // What runChild is given; it must not outlive this watch.
  platform::OutputPiece sink() {
    return [this](std::string_view piece) { take(piece); };
  }

  // The facts of the report, once the child has ended; none where memory ran
  // out on the way (then the report is to be examined whole, if it was kept).
  std::optional<DocumentFacts> facts();

 private:
  void take(std::string_view piece) noexcept;

  bool deep_;
  bool reportEnded_ = false;  // under --deep: its line end was seen
  bool broken_ = false;
  DocumentScanner scanner_;
};

}  // namespace census
