#include "census/report_watch.h"

#include <new>

namespace census {

void ReportWatch::take(std::string_view piece) noexcept {
  if (broken_ || reportEnded_) return;
  if (deep_) {
    const std::size_t end = piece.find('\n');
    if (end != std::string_view::npos) {
      piece = piece.substr(0, end + 1);
      reportEnded_ = true;
    }
  }
  // The scanner holds a few names, a member's text and its stack of
  // containers: a forged report can make those large.
  try {
    scanner_.feed(piece);
  } catch (const std::bad_alloc&) {
    broken_ = true;
  }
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
