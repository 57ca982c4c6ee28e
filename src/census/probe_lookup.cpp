/*
 * Picks the path of the probe program or, when there is none to use, builds the one sentence that
 * says why. findProbe gathers the candidates from the option, the environment and the program's
 * own surroundings, makes them absolute, and hands them with fileProblem to chooseProbe.
 * chooseProbe judges a path only by the check it is given, so the order of preference can be run
 * with a check that touches no disk.
 */
#include "census/probe_lookup.h"

#include "census/path_name.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace census {
namespace {

std::string shown(const platform::NativeString& path) { return pathText(path).path; }

// A path made absolute and written its one way; as given when there is no
// current folder to make it absolute against.
platform::NativeString absolute(const platform::NativeString& path) {
  platform::NativeString result;
  std::string ignored;
  if (!platform::absolutePath(path, result, ignored)) return path;
  return normalizePath(result, platform::kWindowsPaths ? PathStyle::windows : PathStyle::posix);
}

std::string fileProblem(const platform::NativeString& path) {
  platform::FileStatus status;
  // Whatever has a status and is not a folder passes; whether it can be run is not asked here.
  if (platform::fileStatus(path, status)) return status.directory ? "it is a folder" : "";
  const platform::FileProblem problem = platform::fileProblem(path);
  return problem.missing ? "there is no such file" : problem.message;
}

}  // namespace

ProbeChoice chooseProbe(const ProbePlaces& places, const ProbeCheck& check) {
  // The pairs hold references, so no path is copied; their order makes the option win over the
  // variable.
  const std::pair<const platform::NativeString&, std::string> named[] = {
      {places.option, "--probe"}, {places.variable, kProbeVariable}};
  for (const auto& [path, by] : named) {
    if (path.empty()) continue;
    const std::string problem = check(path);
    if (problem.empty()) return {path, ""};
    return {{},
            by + " names " + shown(path) + " as the probe, but " + problem + "; " +
                "nothing was scanned"};
  }
  std::string looked;
  for (const auto& path : places.installed) {
    if (check(path).empty()) return {path, ""};
    // The reason from the check is dropped here: the message lists only the paths tried.
    looked += (looked.empty() ? "" : ", ") + shown(path);
  }
  return {{},
          "cannot find the probe: looked for " + looked + "; name it with --probe PATH or " +
              kProbeVariable + "; nothing was scanned"};
}

ProbeChoice findProbe(const platform::NativeString& option) {
  ProbePlaces places;
  // An empty path is not passed to absolute, so that "not given" stays empty, which is what
  // chooseProbe skips on.
  if (!option.empty()) places.option = absolute(option);
  const platform::NativeString variable = platform::environmentValue(kProbeVariable);
  if (!variable.empty()) places.variable = absolute(variable);
  places.installed.push_back(absolute(platform::siblingProgram("vstcensus-probe")));
  places.installed.push_back(
      absolute(platform::siblingProgram("../libexec/vstcensus/vstcensus-probe")));
  return chooseProbe(places, fileProblem);
}

}  // namespace census
