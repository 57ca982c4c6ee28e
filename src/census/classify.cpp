#include "census/classify.h"

#include "census/checks.h"
#include "census/deep_part.h"
#include "census/document_scan.h"
#include "census/json_nesting.h"
#include "census/report_watch.h"
#include "scan/probe.h"
#include "text/utf8.h"

namespace census {
namespace {

static_assert(kMaxJsonNesting == 64, "kTooDeepNote names the bound");
static_assert(kMostOutputBytes == std::size_t{512} << 20 && kMostDeepLineBytes == std::size_t{64}
                                                                                      << 20,
              "kOutputRefusedNote names the bounds");

// The status an error document names, or bad output for anything else.
Status errorStatus(const DocumentFacts& facts) {
  if (!facts.valid || !facts.object || facts.error != JsonKind::string) return Status::badOutput;
  if (facts.errorText == "load") return Status::load;
  if (facts.errorText == "nofactory") return Status::nofactory;
  if (facts.errorText == "factory") return Status::factory;
  return Status::badOutput;
}

bool isReport(const DocumentFacts& facts) {
  return facts.valid && facts.object && facts.vendor == JsonKind::string &&
         facts.classes == JsonKind::array;
}

Status statusOf(const platform::ChildRun& run, const DocumentFacts& facts) {
  using End = platform::ChildRun::End;
  // Ended by the census for what it wrote, however it ended then.
  if (run.outRefused) return Status::badOutput;
  if (run.end == End::timedOut) return Status::timeout;
  if (run.end == End::signalled) return Status::crashed;
  if (run.outLost) return Status::badOutput;
  if (run.code == 0) return isReport(facts) ? Status::ok : Status::badOutput;
  if (run.code == 1) return errorStatus(facts);
  if (run.code == 2) return Status::badOutput;  // the probe was given its argument
  return Status::crashed;
}

// What the census saw of the probe's end that its output cannot tell, put
// before the module's own words so it is read first.
std::string censusNotes(const platform::ChildRun& run, Status status, bool tooDeep) {
  std::string notes;
  if (run.outLost) notes += kOutputLostNote;
  if (run.outRefused) notes += kOutputRefusedNote;
  if (run.stepUnreadable && status == Status::badOutput) notes += kStepAreaTamperedNote;
  if (tooDeep) notes += kTooDeepNote;
  if (status == Status::crashed &&
      (run.outOfMemory || run.err.find(scan::kProbeOutOfMemoryLine) != std::string::npos)) {
    notes += kMemoryLimitNote;
  }
  if (!run.windows.empty()) {
    notes += kWaitingForPersonNote;
    const char* separator = " ";
    for (const std::string& title : run.windows) {
      notes += separator + quoteJson(title);
      separator = ", ";
    }
    notes += "\n";
  }
  return notes;
}

// Under --deep: a whole report makes the module's status what its deep
// part says (read into `deep` already, `linesRead` false when a line was
// not the probe's); a probe that broke off in it names the class it was in.
// Once the report is whole, any end but a clean one after the deep part's
// last line is the deep part's break at its step, whatever exit status the
// module chose: `timeout` when it was stopped, else `crashed`.
Status withDeepPart(Status status, const platform::ChildRun& run, const DocumentFacts& facts,
                    bool linesRead, DeepPart& deep) {
  deep.asked = true;
  if (!isReport(facts) || run.outLost || run.outRefused) {
    deep = DeepPart();
    deep.asked = true;
    return status;
  }
  if (!linesRead) {
    deep = DeepPart();  // none of it can be trusted
    deep.asked = true;
    return Status::badOutput;
  }
  using End = platform::ChildRun::End;
  if (run.end == End::exited && run.code == 0 && deep.finished) return deepStatus(deep);
  if (run.end == End::timedOut) status = Status::timeout;
  if (run.end == End::exited || run.end == End::signalled) status = Status::crashed;
  if (status == Status::crashed || status == Status::timeout) {
    noteBrokenClass(run.step, statusName(status), deep);
    // A crash or hang in a check is that check's failure; the facts stand.
    if (brokeInCheck(run.step)) status = Status::checkFailed;
  }
  return status;
}

// Where the module wrote into the step area, or left it blank though its
// code ran (its report came), the step is hidden: a crash or hang there is
// the module's as any other, and a probe that ended as it should is bad
// output, since the step record it leaves cannot be believed.
Status withHiddenStep(Status status, const platform::ChildRun& run, bool moduleRan,
                      std::string& step) {
  const bool stopped = status == Status::crashed || status == Status::timeout;
  if (stopped && (run.stepUnreadable || (run.step.empty() && moduleRan))) step = kStepHidden;
  if (!stopped && run.stepUnreadable) return Status::badOutput;
  return status;
}

}  // namespace

// The document is one JSON value, maybe followed by the line end (CRLF on
// Windows); anything else on standard output makes it unreadable. A report
// can be hundreds of megabytes: it is examined in one pass and kept as the
// very text that was read, repaired (a copy) only where a module's texts
// held ill-formed UTF-8.
ModuleResult classify(const std::string& path, platform::ChildRun run, bool deep,
                      const std::optional<DocumentFacts>& seen) {
  ModuleResult result;
  result.path = path;
  // Under --deep the report is the first line and the deep part follows it,
  // both read where they are: the output is never held twice.
  const std::size_t reportEnd = deep ? reportLineEnd(run.out) : run.out.size();
  const std::string_view report = std::string_view(run.out).substr(0, reportEnd);
  // What was seen of output that was then dropped is no fact of `out`.
  DocumentFacts facts = seen && !run.outLost ? *seen : examineDocument(report);
  std::string repaired;
  if (!facts.valid && !facts.wellFormedUtf8) {
    repaired = text::repairUtf8(report);
    facts = examineDocument(repaired);
  }
  // No report nests that deep, and a host's parser that recurses could not
  // read it: it is not passed on.
  const bool tooDeep = facts.valid && facts.depth > kMaxJsonNesting;
  if (tooDeep) facts.valid = false;
  const bool deepLinesRead =
      deep && isReport(facts) &&
      readDeepLines(std::string_view(run.out).substr(reportEnd), facts.classCount, result.deep);
  run.out.resize(reportEnd);
  if (facts.valid) {
    result.document =
        compactDocument(repaired.empty() ? std::move(run.out) : std::move(repaired), facts);
    result.summary = summaryOf(facts);
  }
  run.out = std::string();
  result.status = statusOf(run, facts);
  if (deep) result.status = withDeepPart(result.status, run, facts, deepLinesRead, result.deep);
  std::string step = run.step;
  result.status = withHiddenStep(result.status, run, isReport(facts), step);
  result.signalled = run.end == platform::ChildRun::End::signalled;
  result.code = run.code;
  result.seconds = run.seconds;
  result.stderrText = censusNotes(run, result.status, tooDeep) + text::repairUtf8(run.err);
  result.stderrCut = run.errCut;
  // Where the probe was matters only where it did not finish.
  if (!reportIsWhole(result.status)) result.step = step;
  if (deep && !result.deep.finished) result.deep.brokenAt = step;
  return result;
}

platform::ChildRun endOf(const platform::ChildRun& run) {
  platform::ChildRun ending;
  ending.end = run.end;
  ending.code = run.code;
  ending.seconds = run.seconds;
  ending.step = run.step;
  return ending;
}

ModuleResult outputLost(const std::string& path, const platform::ChildRun& run) {
  ModuleResult result;
  result.path = path;
  result.status = Status::badOutput;
  result.signalled = run.end == platform::ChildRun::End::signalled;
  result.code = run.code;
  result.seconds = run.seconds;
  result.stderrText = kOutputLostNote;
  result.step = run.step;
  return result;
}

}  // namespace census
