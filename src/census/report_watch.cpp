#include "census/report_watch.h"

#include <new>

#include "census/deep_part.h"

namespace census {

bool ReportWatch::take(std::string_view piece) noexcept {
  total_ += piece.size();
  if (total_ > kMostOutputBytes) return false;
  if (reportEnded_) return deepLinesWithin(piece);
  std::string_view report = piece;
  if (deep_) {
    const std::size_t end = piece.find('\n');
    if (end != std::string_view::npos) {
      report = piece.substr(0, end + 1);
      reportEnded_ = true;
    }
  }
  // The scanner holds a few names, a member's text and its stack of
  // containers: a forged report can make those large.
  if (!broken_) {
    try {
      scanner_.feed(report);
    } catch (const std::bad_alloc&) {
      broken_ = true;
    }
  }
  return !reportEnded_ || deepLinesWithin(piece.substr(report.size()));
}

// Each line of the deep part, its line end aside, within its bound.
bool ReportWatch::deepLinesWithin(std::string_view piece) {
  for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos;
       piece.remove_prefix(end + 1)) {
    if (deepLine_ + end > kMostDeepLineBytes + 1) return false;  // + 1: a CR
    deepLine_ = 0;
  }
  deepLine_ += piece.size();
  return deepLine_ <= kMostDeepLineBytes + 1;
}

std::optional<DocumentFacts> ReportWatch::facts() {
  if (broken_) return std::nullopt;
  try {
    return scanner_.finish();
  } catch (const std::bad_alloc&) {
    broken_ = true;
    return std::nullopt;
  }
}

}  // namespace census
