/*
 * Turns a module's scan result into a Diagnosis, a short reason code with a sentence for people.
 * diagnose switches on the result's status and either answers itself or hands over to a helper,
 * here or in another part of the census. The crash and timeout helpers build their sentences
 * around the step the probe last recorded, which describeStep puts into words from the step and
 * the report document. An empty step is taken to mean that the module was never reached, and the
 * wording then puts nothing on the plug-in. Nothing is kept between calls.
 */
#include "census/diagnosis/diagnosis.h"

#include <cstdio>

#include "census/checks.h"
#include "census/classify.h"
#include "census/deep_part.h"
#include "census/diagnosis/load_failure.h"
#include "census/diagnosis/machine_load_errors.h"
#include "census/diagnosis/windows_load.h"
#include "census/retry_rules.h"
#include "platform/children.h"
#include "platform/module_files.h"
#include "scan/steps.h"

namespace census {
namespace {

Diagnosis missingPath() {
  return {"missing",
          "There is no such file or folder: the plug-in may have been uninstalled, moved or "
          "renamed, or the path is mistyped. Nothing was scanned there."};
}

// %g drops trailing zeros, so a limit of 30.0 reads "30" and 2.5 reads "2.5". It keeps six
// significant digits, so the text fits the buffer with room to spare.
std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// What the machine, not the module, did: see Cache::find.
constexpr char kNotReached[] =
    " before it reached the module: none of the module's code ran (a memory limit too small for "
    "the probe, the system or another process ended it), so it is tried again on the next run.";

// " while <step in words>", or nothing when the probe named no step.
// A fault the probe saw on a thread other than its main one happened on a
// thread the module started; the step is then what the main thread was
// doing at the time.
std::string inStep(const ModuleResult& result) {
  const std::string thread = scan::kStepThreadPrefix;
  if (result.step.compare(0, thread.size(), thread) == 0) {
    // The prefix is cut off before describeStep sees the step; otherwise its own thread branch
    // would say "on a thread the module started" a second time.
    const std::string words = describeStep(result.step.substr(thread.size()), result.document);
    return " on a thread the module started" +
           (words.empty() ? std::string() : ", while the probe's main thread was " + words);
  }
  const std::string words = describeStep(result.step, result.document);
  return words.empty() ? "" : " while " + words;
}

// Tests run from the most specific cause to the plainest, and the first that fits returns. The
// exit-code tests ask for a native PE platform and an unsignalled end, so a result marked as
// signalled is never matched against them.
Diagnosis crashed(const Module& module, const ModuleResult& result) {
  // The delay-load helper's own codes: a missing file, not a fault.
  if (platform::kNativeImage.pe && !result.signalled &&
      (result.code == kDelayLoadLibraryMissing || result.code == kDelayLoadFunctionMissing)) {
    return diagnoseDelayLoad(module, result, inStep(result));
  }
  if (platform::kNativeImage.pe && !result.signalled && result.code == kWineStubCalled) {
    const Diagnosis missing = diagnoseStubCall(module, result, inStep(result));
    // An empty reason means the stub call could not be explained; the result then goes on to the
    // tests below and may still end as an ordinary crash.
    if (!missing.reason.empty()) return missing;
  }
  // The code alone is not enough: with a step later than loading, the same exit code falls through
  // and is told as a crash of the plug-in.
  if (platform::kNativeImage.pe && !result.signalled && isMachineExitCode(result.code) &&
      (result.step.empty() || result.step == scan::kStepLoad)) {
    return {"system-resources",
            "The probe ended with " + platform::faultName(false, result.code) + inStep(result) +
                ", before the module's code ran: the system could not give it what a process "
                "needs (desktop heap or committed memory, most often with many probes at once). "
                "It is tried again on the next run."};
  }
  std::string fault = platform::faultName(result.signalled, result.code);
  if (result.step == scan::kStepLoad) {
    // The loader itself may die on a file that lies about its size.
    Diagnosis file = diagnoseModuleFile(module);
    // A fault found in the file itself replaces the "crashed" verdict, and the probe's end is
    // added to its detail so that it isn't lost. With no such finding, the crash is worded as any
    // other.
    if (!file.reason.empty()) {
      file.detail += " The probe ended with " + fault + " while loading it.";
      return file;
    }
  }
  if (result.step.empty())
    return {"crashed", "The probe ended abnormally with " + fault + kNotReached};
  // The plug-in's own doing: its code ran. The system's word for the fault
  // comes after, for whoever reports it to the plug-in's maker.
  const std::string what = result.stderrText.find(kMemoryLimitNote) != std::string::npos
                               ? "The plug-in ran out of the memory --memory-limit gives it"
                               : "The plug-in crashed";
  // The memory-limit note changes only the opening words; the reason stays "crashed" either way.
  return {"crashed", what + inStep(result) + "; the system reported " + fault + "."};
}

// The reason is "timeout" whether or not the module was reached; only the detail differs. With a
// limit of 30 and the load step it reads "within the time limit of 30 s and was stopped, still
// loading the module."
Diagnosis timedOut(const ModuleResult& result) {
  std::string detail;
  if (result.step.empty()) {
    detail =
        "The probe was stopped at the time limit of " + seconds(result.limit) + " s" + kNotReached;
  } else {
    detail = "The plug-in did not finish within the time limit of " + seconds(result.limit) +
             " s and was stopped, still " + describeStep(result.step, result.document) + ".";
  }
  if (waitedForAPerson(result)) {
    detail +=
        " It had a window open: it was waiting for a person, not hung, and is tried again on "
        "the next run.";
  }
  return {"timeout", detail};
}

}  // namespace

// Gives a phrase with no capital or full stop, since callers set it in mid-sentence after "while"
// or "still". An unknown or empty step gives an empty string, which inStep tests before adding its
// "while".
std::string describeStep(const std::string& step, const std::string& document) {
  if (step == scan::kStepLoad) return "loading the module";
  if (step == scan::kStepInit) return "in the module's init entry point";
  if (step == scan::kStepFactory) return "in the factory entry point (GetPluginFactory)";
  if (step == scan::kStepInfo) return "reading the factory's info";
  const std::string classPrefix = std::string(scan::kStepClass) + " ";
  // The probe counts from 0, as the factory does; people count from 1, as
  // every text of the census does.
  if (step.compare(0, classPrefix.size(), classPrefix) == 0 && step.size() > classPrefix.size() &&
      step.size() <= classPrefix.size() + 10 &&
      step.find_first_not_of("0123456789", classPrefix.size()) == std::string::npos) {
    // The conditions above let through one to ten digits and nothing else, so std::stoull can
    // neither throw nor overflow. Index 0 reads "reading class record 1". A step with more text
    // after its number fails them and goes on to the later tests, deepStep among them.
    return "reading class record " +
           std::to_string(std::stoull(step.substr(classPrefix.size())) + 1);
  }
  if (step == scan::kStepRelease) return "in the factory's release after the report";
  if (step == scan::kStepDeepRelease) return "in the factory's release after the deep scan";
  if (step == scan::kStepDeepWrite) return "writing the deep scan's lines";
  if (step == scan::kStepDeepHostContext) {
    return "offering the factory the host context (setHostContext), in the deep scan";
  }
  if (step == scan::kStepDeepExit) return "in the module's exit point, after the deep scan";
  const std::string thread = scan::kStepThreadPrefix;
  if (step.compare(0, thread.size(), thread) == 0) {
    // Describes the rest of the step by calling itself; each call strips the prefix, so it ends.
    // If the rest is unknown, only the thread is named. inStep removes the prefix beforehand, so
    // this serves callers that pass the step whole, such as timedOut.
    const std::string words = describeStep(step.substr(thread.size()), document);
    return (words.empty() ? "" : words + ", ") + "on a thread the module started";
  }
  if (step == kStepHidden) {
    return "in the module's code, at a step it hid by writing over the probe's record of its "
           "steps";
  }
  std::size_t index = 0;
  std::string call;
  if (deepStep(step, index, call)) {
    // The index goes on as it is, counted from 0, because classLabel does the shift to 1: "class
    // 2: initialize" is told as initialize of class 3. Adding one here would name the wrong class.
    return "in " + call + " of " + classLabel(document, index) + ", in the deep scan";
  }
  return "";
}

// Status ok gives an empty Diagnosis. A status that no case returns for ends at the general
// "bad-output" answer after the switch.
Diagnosis diagnose(const Module& module, const ModuleResult& result) {
  switch (result.status) {
    case Status::ok:
      return {};
    case Status::load:
      return diagnoseLoadFailure(module, result);
    case Status::nofactory:
      return {"no-factory-export",
              "The file loads but is no VST 3 plug-in: it lacks the GetPluginFactory function "
              "every VST 3 plug-in has. It may be a plug-in of another kind or a library placed "
              "in a VST 3 folder; hosts pass it over."};
    case Status::factory:
      return {"null-factory",
              "The plug-in refused to start: its GetPluginFactory gave no factory, as plug-ins "
              "do when they cannot start (a licence or a data file not found, for one). "
              "Hosts cannot use it until it starts."};
    case Status::instance:
      return diagnoseInstance(result);
    case Status::checkFailed:
      return diagnoseChecks(result);
    case Status::crashed:
      return crashed(module, result);
    case Status::timeout:
      return timedOut(result);
    case Status::missing:
      return missingPath();
    case Status::badOutput:
      // The notes looked for in the probe's error text tell why its output was dropped. The size
      // note is tested first, so it wins if both are there; the reason is "bad-output" in each
      // case, and only the detail changes.
      if (result.stderrText.find(kOutputRefusedNote) != std::string::npos) {
        return {"bad-output",
                "The probe wrote more than the census takes of it (512 MiB in all, or under "
                "--deep 64 MiB in one line of the deep part): the module writes on the probe's "
                "output without end. The probe was ended there and its output dropped."};
      }
      if (result.stderrText.find(kStepAreaTamperedNote) != std::string::npos) {
        return {"bad-output",
                "The module wrote into the probe's record of its steps, which only the probe "
                "writes: where the probe was cannot be known, so its output is not taken."};
      }
      break;
  }
  return {"bad-output",
          "The scan of this plug-in gave no result that could be read (the probe's output was "
          "not one document that fits how it ended); vstcensus -v shows what it printed."};
}

}  // namespace census
