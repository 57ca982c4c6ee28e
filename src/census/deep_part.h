// The deep scan as the census sees it: the probe's lines after the report
// (one a class, then {"deepEnd":N}) read into a result's DeepPart; the
// status they give the module; the records put into the report's classes
// for the output; what a plain run may take of a deep result; and the words
// the table and the diagnosis use for them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "census/diagnosis/diagnosis.h"
#include "census/result.h"

namespace census {

// What the census takes of one line of the probe's: more, or deeper nesting,
// is no line the probe writes (10,000 parameters of long names fit).
constexpr std::size_t kMostDeepLineBytes = std::size_t{64} << 20;
constexpr int kMostDeepNesting = 8;

// Where the report's line of the probe's output under --deep ends, its line
// end included; what follows is the deep part.
std::size_t reportLineEnd(std::string_view out);

// Reads the whole lines (a line cut short by the probe's end is dropped)
// into `deep`, for a report of `classCount` classes. A class's teardown line
// becomes its instance's "teardown" member. False when a whole line is not
// what the probe writes: not one bounded JSON object, a class out of order
// or range, a teardown of another class or told twice, a line after the end,
// an end that miscounts.
bool readDeepLines(std::string_view lines, std::size_t classCount, DeepPart& deep);

// The status of a module whose report was whole, from its deep part: `ok`
// when every audio class came up and was torn down, `instance` when one did
// not come up or its teardown threw, `crashed` when the probe ended (the
// module's own exit) before the deep part did.
Status deepStatus(const DeepPart& deep);

// A probe that broke off in the deep part: the class it was in gets its
// status ("crashed", "timeout") and the step; when its line came, the break
// was in its teardown, which gets the call and the status.
void noteBrokenClass(const std::string& step, const std::string& status, DeepPart& deep);

// Under --deep, a probe that broke off in a class is started again from the
// next audio class (scan/probe.h, kDeepFromVariable), at most this many
// times a module: a module of a thousand classes that each crash or hang
// costs at most kMostDeepRestarts + 1 probes, each within the time limit.
constexpr int kMostDeepRestarts = 8;
constexpr std::size_t kNoClass = static_cast<std::size_t>(-1);

// The audio class a probe of the module should start its deep part from to
// go on past the class it broke off in (`step`, in that class's calls or
// teardown); kNoClass when it did not break off in a class, or no audio
// class of the report comes after it.
std::size_t deepResumeClass(const std::string& document, const std::string& step,
                            const DeepPart& deep);
// Takes a resumed probe's classes (those after the last `result` has) into
// `result`'s deep part, and its time into `result`'s. False, with nothing
// taken, when the resumed probe gave no whole report to go on from.
bool takeResumedClasses(ModuleResult& result, const ModuleResult& resumed);
// Under --deep, after a deep part that broke off: each audio class of the
// report after the last one reached gets {"status":"notReached"}.
void markClassesNotReached(ModuleResult& result);

// The class a step of the deep scan ("class N: CALL") names, with the call;
// false for any other step. A step the probe marked as on a thread the
// module started ("thread: class N: CALL") names the class its main thread
// was in.
bool deepStep(const std::string& step, std::size_t& classIndex, std::string& call);
// Whether a step is the deep part's: a class's call, or one of the steps
// after the report that are no class's (the factory's release after it).
bool isDeepStep(const std::string& step);

// Whether the report is whole: the module is ok, or only a class failed.
inline bool reportIsWhole(Status status) {
  return status == Status::ok || status == Status::instance || status == Status::checkFailed;
}

// What a plain run shows of a result made under --deep: the report alone.
// A deep part that broke off costs the report nothing; the step is kept and
// a note says where it broke, and no exit status is claimed. A result that
// failed before the deep part began is what a plain probe would have said.
void plainView(ModuleResult& result);
// A plain view of a deep part that broke off: ok, but the probe's end was
// not that of a plain run.
inline bool brokenDeepShownPlain(const ModuleResult& result) {
  return result.status == Status::ok && result.deep.asked && !result.deep.finished;
}
// The note on a plain view of a deep part that broke off.
std::string brokenDeepNote(const ModuleResult& result);

// Why a module is `instance`: the first class that did not come up.
Diagnosis diagnoseInstance(const ModuleResult& result);

// The document with each class's `instance` member put in, handed to `sink`
// in pieces.
void writeDocumentWithInstances(const ModuleResult& result,
                                const std::function<void(std::string_view)>& sink);

// A class of the report, as the long table lists it.
struct ClassName {
  std::string name;
  std::string category;
};
std::vector<ClassName> classNames(const std::string& document);
// A class as every text names it: counted from 1, as people count, with its
// name where the report gives one ("class 3 'Bad'"). The probe's steps and
// the JSON keep its index from 0.
std::string classLabel(const std::string& document, std::size_t index);

// ", 12 params (+2080 hidden)": the parameters a host shows, the hidden ones
// apart; empty when the instance gives no count.
std::string parametersText(const Json& instance);
// Each of the instance's findings as a sentence a person reads: the call in
// words, what went wrong and what the module answered.
std::vector<std::string> findingSentences(const std::string& instanceJson);
// "2→2 audio, MIDI in, 14 params, editor"; "failed: initialize kResultFalse".
std::string instanceSummary(const std::string& instanceJson);
// The table's words for a module's deep part: the one audio class's summary,
// or how many there are.
std::string deepSummary(const DeepPart& deep);

}  // namespace census
