/*
 * Turns a module that failed to load, or crashed its probe, into a Diagnosis: a category such as
 * "unresolved-symbol" or "missing-dependency", and a sentence for the user. Three of the entry
 * points build their own LibrarySearch, run a finder from missing_function.h over it, and then ask
 * the same search whether it stopped early, so that the text can say the answer may be incomplete.
 * The side-by-side one reads the module's manifest instead. A default Diagnosis means nothing was
 * found to blame; the delay-load one does not return that, and falls back to vaguer wording.
 */
#include "census/diagnosis/windows_load.h"

#include <cstring>

#include "census/diagnosis/library_names.h"
#include "census/diagnosis/missing_function.h"
#include "census/diagnosis/pe_tables.h"
#include "platform/children.h"
#include "platform/files.h"
#include "platform/module_files.h"
#include "scan/probe.h"

namespace census {
namespace {

// Past this many, a list ends in "and N more".
constexpr std::size_t kShown = 4;

std::string lastName(const platform::NativeString& path) {
  // Splits at the last separator of the platform's bundle layout: with '/' among them,
  // "mods/a.dll" is cut at 4 and gives "a.dll". A path without a separator is used whole.
  const std::size_t cut = path.find_last_of(platform::kBundleLayout.separators);
  return platform::toUtf8(cut == platform::NativeString::npos ? path : path.substr(cut + 1));
}

// The Visual C++ run time's own libraries, which its redistributable installs.
bool isVisualCppRuntime(const std::string& library) {
  const std::string name = lowerAscii(library);
  // Prefixes are compared in lower case, and the trailing 1 keeps to versions such as 140:
  // "MSVCP140.dll" matches, "msvcp90.dll" does not, since that one comes from a side-by-side
  // assembly.
  for (const char* prefix : {"msvcp1", "vcruntime1", "concrt1", "vccorlib1", "vcomp1"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Pairs with loops that stop at kShown: 6 entries print 4 and then " and 2 more", while exactly 4
// add nothing. Pass the full count, not the number printed.
std::string andMore(std::size_t total) {
  return total > kShown ? " and " + std::to_string(total - kShown) + " more" : "";
}

// `missing` must not be empty, because front() is read below; the callers return or take another
// branch first.
std::string describeFunctions(const std::vector<MissingFunction>& missing,
                              const std::string& moduleName) {
  std::string text;
  for (std::size_t i = 0; i < missing.size() && i < kShown; ++i) {
    const MissingFunction& gap = missing[i];
    text += i == 0 ? "" : "; ";
    // The bracketed remark appears only when the import belongs to another file than the module
    // itself, so the user sees which file is out of step.
    text += gap.libraryFile + " has no function " + gap.function + ", which " + gap.neededBy +
            (gap.neededBy == moduleName ? "" : " (a library beside the module)") + " imports";
  }
  text += andMore(missing.size()) + ": the library is older than, or other than, the one " +
          moduleName + " was built against.";
  // Only the first gap decides on this advice, even when later ones concern other libraries.
  if (isVisualCppRuntime(missing.front().library)) {
    text += " Installing the current Microsoft Visual C++ Redistributable (x64) usually mends it.";
  }
  return text;
}

AssemblyList assembliesOf(const platform::NativeString& file) {
  return readImageTable<AssemblyList>(file, readManifestAssemblies);
}

std::string describeAssembly(const AssemblyReference& assembly) {
  std::string text = assembly.name;
  if (!assembly.version.empty()) text += " version " + assembly.version;
  if (!assembly.architecture.empty()) text += " (" + assembly.architecture + ")";
  return text;
}

}  // namespace

Diagnosis diagnoseMissingFunction(const Module& module) {
  LibrarySearch search(module.file, platform::librarySearchFolders());
  const std::vector<MissingFunction> missing = findMissingFunctions(module.file, search);
  if (missing.empty()) return {};
  // stopped() is read after the search has run; asked earlier it could not tell whether this
  // search was cut short.
  return {"unresolved-symbol",
          describeFunctions(missing, lastName(module.file)) + searchStoppedNote(search.stopped())};
}

// Does not look at the load error itself, yet its text states error 14001, so call it only for
// that failure. It cannot tell which assembly is absent and names those wanted that are not part
// of Windows.
Diagnosis diagnoseSideBySide(const Module& module) {
  std::vector<AssemblyReference> wanted;
  // The loop binds to a member of the returned temporary, which keeps the whole AssemblyList alive
  // until the loop ends.
  for (const AssemblyReference& assembly : assembliesOf(module.file).assemblies) {
    if (!isSystemAssembly(assembly)) wanted.push_back(assembly);
  }
  if (wanted.empty()) return {};
  std::string list;
  for (std::size_t i = 0; i < wanted.size() && i < kShown; ++i) {
    list += (i == 0 ? "" : ", ") + describeAssembly(wanted[i]);
  }
  const bool one = wanted.size() == 1;
  return {"missing-dependency",
          lastName(module.file) + "'s manifest asks for the side-by-side assembl" +
              (one ? "y " : "ies ") + list + andMore(wanted.size()) +
              ", which Windows could not find installed (error 14001): the matching Microsoft "
              "Visual C++ Redistributable installs " +
              (one ? "it" : "them") + "."};
}

namespace {

// What the probe said the delay-load helper could not find, the last it said
// ("LIBRARY" or "LIBRARY!FUNCTION"); empty when it said nothing.
std::string probeSaidMissing(const std::string& stderrText) {
  // The search runs from the end, so an earlier report that the module got past does not hide the
  // last one.
  const std::size_t at = stderrText.rfind(scan::kDelayLoadMissingLine);
  if (at == std::string::npos) return "";
  const std::size_t start = at + std::strlen(scan::kDelayLoadMissingLine);
  const std::size_t end = stderrText.find_first_of("\r\n", start);
  // The text runs to the line's end, or to the end of the output when no line break follows; npos
  // as a length means "the rest".
  return stderrText.substr(start, end == std::string::npos ? end : end - start);
}

}  // namespace

Diagnosis diagnoseDelayLoad(const Module& module, const ModuleResult& result,
                            const std::string& where) {
  LibrarySearch search(module.file, platform::librarySearchFolders());
  const DelayLoadProblems problems = findDelayLoadProblems(module.file, search);
  const std::string moduleName = lastName(module.file);
  const std::string fault = platform::faultName(result.signalled, result.code);
  // Where the module's files do not list the delay import (a table that a
  // linker left out, or a library loaded by another), the probe's words name it.
  const std::string said = probeSaidMissing(result.stderrText);
  // Tells the two forms apart: "a.dll!f" has its '!' at 5, giving library "a.dll" and function
  // "f"; a bare "a.dll" gives npos.
  const std::size_t bang = said.find('!');
  // Every other code falls through to the missing-library wording below, so the caller must have
  // recognised a delay-load fault already.
  if (result.code == kDelayLoadFunctionMissing) {
    // Evidence is used from best to worst: what the files show, then what the probe said, then the
    // fault alone.
    if (!problems.functions.empty()) {
      return {"unresolved-symbol", "A delay-loaded function is missing (" + fault + where +
                                       "): " + describeFunctions(problems.functions, moduleName) +
                                       searchStoppedNote(search.stopped())};
    }
    if (bang != std::string::npos) {
      return {"unresolved-symbol", said.substr(0, bang) + " has no function " +
                                       said.substr(bang + 1) + ", which " + moduleName +
                                       " loads on first use (delay-loaded); the probe ended with " +
                                       fault + where + "."};
    }
    return {"unresolved-symbol", "The probe ended with " + fault + where +
                                     ": a function of a library the module loads on first use "
                                     "(delay-loaded) is missing from it."};
  }
  // A '!' here would mean the probe spoke of a function, which does not fit a missing library, so
  // such words are passed over for the general text.
  if (problems.libraries.empty() && !said.empty() && bang == std::string::npos) {
    return {"missing-dependency",
            said + " (delay-loaded by " + moduleName +
                ") could not be found when the module first called into it, and the probe "
                "ended with " +
                fault + where + "."};
  }
  if (problems.libraries.empty()) {
    return {"missing-dependency", "The probe ended with " + fault + where +
                                      ": a library the module loads on first use "
                                      "(delay-loaded) could not be found."};
  }
  std::string list;
  for (std::size_t i = 0; i < problems.libraries.size() && i < kShown; ++i) {
    const MissingLibrary& library = problems.libraries[i];
    list += (i == 0 ? "" : ", ") + library.name + " (delay-loaded by " + library.neededBy + ")";
  }
  const bool one = problems.libraries.size() == 1;
  return {"missing-dependency",
          list + andMore(problems.libraries.size()) + (one ? " is" : " are") +
              " found neither beside the module, nor in the system folders, nor on PATH; "
              "the module asked for it when first calling into it, and the probe ended with " +
              fault + where + "." + searchStoppedNote(search.stopped())};
}

Diagnosis diagnoseStubCall(const Module& module, const ModuleResult& result,
                           const std::string& where, const SearchBounds& bounds) {
  // The caller's bounds limit this search, which makes a stop before an answer an expected
  // outcome, handled next.
  LibrarySearch search(module.file, platform::librarySearchFolders(), bounds);
  const std::vector<MissingFunction> missing = findMissingFunctions(module.file, search);
  if (missing.empty() && !search.stopped().empty()) {
    // Wine's stub is a function that is not there, though which one the
    // search stopped before it could tell: not taken for a crash of the
    // module's own, which would block it.
    return {"unresolved-symbol",
            "The probe ended with " + platform::faultName(result.signalled, result.code) + where +
                ": the module or a library it loads calls a function that is not there, which "
                "Windows would refuse to load (error 127)." +
                searchStoppedNote(search.stopped()) + " It is tried again on the next run."};
  }
  // The search ran to its end without a gap, so the empty result leaves the crash to be explained
  // otherwise.
  if (missing.empty()) return {};
  return {"unresolved-symbol", "The probe ended with " +
                                   platform::faultName(result.signalled, result.code) + where +
                                   ", where Windows would refuse the load (error 127): " +
                                   describeFunctions(missing, lastName(module.file)) +
                                   searchStoppedNote(search.stopped())};
}

std::function<bool(const std::string&)> providedByAssemblies(const Module& module) {
  // The manifest is read once, here, and the closure owns the resulting list, so it can be called
  // repeatedly and outlive `module`. With no assemblies listed it answers false for every library.
  return [assemblies = assembliesOf(module.file).assemblies](const std::string& library) {
    for (const AssemblyReference& assembly : assemblies) {
      if (assemblyProvides(assembly, library)) return true;
    }
    return false;
  };
}

}  // namespace census
