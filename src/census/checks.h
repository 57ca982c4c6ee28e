// The checks as the census sees them: the probe's check lines (one a check,
// after the class's teardown) gathered into the class's "checks" list; a
// check a crash or hang broke, made that check's failure with its case; the
// status they give the module (`check-failed`), why, and the words the table
// uses for them.
#pragma once

#include <string>
#include <vector>

#include "census/diagnosis/diagnosis.h"
#include "census/result.h"

namespace census {

// The checks the probe runs, in its order.
const std::vector<std::string>& checkNames();

// Whether a deep line is a check's: {"class":N,"check":NAME,...}.
bool isCheckLine(const Json& line);
// Appends it, without its class, to the last class's "checks" list. False
// when the line is not what the probe writes: another class's, a check
// unknown or out of order, or a result that is none of the four.
bool addCheck(const Json& line, DeepPart& deep);

// A step inside a check: "NAME [CASE]: CALL" (the case may be absent; a step
// area cuts a long record short, so the call may be cut or missing).
bool checkStep(const std::string& call, std::string& check, std::string& caseName,
               std::string& inCall);
// The probe broke off (`status`: crashed, timeout) in a check of the last
// class: that check fails, naming its case and call; those after it are
// skipped, not reached. False when the step is no check's of that class.
bool brokeInCheck(const std::string& step);
bool noteBrokenCheck(std::size_t classIndex, const std::string& call, const std::string& status,
                     DeepPart& deep);

// Whether any class has a check that failed.
bool anyCheckFailed(const DeepPart& deep);
// Why a module is `check-failed`: the first failed check's name and its
// sentence, with the class it is in.
Diagnosis diagnoseChecks(const ModuleResult& result);

// The table's words: "9 pass, 1 warn, 1 fail: latency", over every class;
// empty when no check ran.
std::string checksSummary(const DeepPart& deep);
// Under a class in the long table: one line a check, "latency: fail: ...".
std::vector<std::string> checkLines(const std::string& instanceJson);

}  // namespace census
