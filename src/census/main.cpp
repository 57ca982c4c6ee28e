// vstcensus: finds the VST 3 modules, probes each in a child process of its
// own, a few at a time, and reports them all; a cache spares the probes of
// modules that have not changed. This file is the wiring: the command line
// (command_line.h), the roots to search, the cache, discovery, and the run
// (census_run.h).
#include <optional>
#include <string>
#include <vector>

#include "census/block_commands.h"
#include "census/cache/default_cache.h"
#include "census/census_run.h"
#include "census/command_line.h"
#include "census/discovery.h"
#include "census/exit_status.h"
#include "census/memory_floor.h"
#include "census/messages.h"
#include "census/path_list.h"
#include "census/path_name.h"
#include "census/probe_lookup.h"
#include "census/progress.h"
#include "platform/children.h"
#include "platform/files.h"
#include "platform/reader_watch.h"
#include "scan/probe_format.h"
#include "text/shell_quote.h"

namespace census {
namespace {

// The probe is built from the same tree and installed beside the census, so
// this is its version too; a cache written for another version is not used.
const std::string kProbeVersion = VSTCENSUS_VERSION;

PathStyle nativePathStyle() {
  return platform::kWindowsPaths ? PathStyle::windows : PathStyle::posix;
}

// The one spelling of a path (see path_name.h), or nothing, with a message.
std::optional<platform::NativeString> normalized(const platform::NativeString& path) {
  platform::NativeString absolute;
  std::string problem;
  if (!platform::absolutePath(path, absolute, problem)) {
    say("cannot make " + pathText(path).path + " absolute: " + problem);
    return std::nullopt;
  }
  return normalizePath(absolute, nativePathStyle());
}

// Adds the paths of the --from list to those of the command line. False,
// with a message, when the list cannot be read.
bool readPathList(Options& options) {
  if (!options.fromFile) return true;
  std::string text, problem;
  const bool read = *options.fromFile == "-"
                        ? platform::readStandardInput(text, problem)
                        : platform::readFile(options.fromNative, text, problem);
  if (!read) {
    say("--from: cannot read " +
        (*options.fromFile == "-" ? std::string("standard input")
                                  : pathText(options.fromNative).path) +
        ": " + problem);
    return false;
  }
  for (std::string& path : splitPathList(text, options.nulSeparated)) {
    options.nativePaths.push_back(platform::fromUtf8(path));
    options.paths.push_back(std::move(path));
  }
  return true;
}

// The roots to search, normalized: the paths named (a named path that does
// not exist goes to `missing`, as given), else the standard folders that
// exist. Nothing when a path cannot be made absolute.
// What is gone of them, normalized, goes to `gone` too, so that the cache
// forgets what it held there.
std::optional<std::vector<platform::NativeString>> rootsFor(
    const Options& options, std::vector<PathText>& missing,
    std::vector<platform::NativeString>& gone) {
  const bool named = !options.nativePaths.empty() || options.fromFile;
  std::vector<platform::NativeString> roots;
  for (const auto& path : named ? options.nativePaths : platform::standardModuleFolders()) {
    const auto root = normalized(path);
    if (!root) return std::nullopt;
    platform::FileStatus status;
    if (platform::fileStatus(*root, status)) {
      roots.push_back(*root);
      continue;
    }
    gone.push_back(*root);
    if (named) {
      say("no such file or folder: " + pathText(path).path);
      missing.push_back(pathText(path));
    }
  }
  return roots;
}

// A path as one shell argument (text/shell_quote.h).
std::string shellQuoted(const platform::NativeString& path) {
  if (platform::kWindowsPaths) return text::windowsShellQuoted(pathText(path).path);
  return text::posixShellQuoted(platform::toUtf8(path));
}

// Which cache the run uses: the one --cache names, none under --no-cache,
// else the default one, its folders made. Where the default cannot be made
// the scan goes on without, said once. False, with a message, when the
// cache --cache names cannot be found.
bool chooseCache(Options& options) {
  options.run.unblockCommand = "vstcensus --unblock";
  if (options.noCache) return true;
  if (!options.run.cacheFile.empty()) {
    const auto file = normalized(options.run.cacheFile);
    if (!file) return false;
    options.run.censusCommand = "vstcensus --cache " + shellQuoted(*file);
    options.run.unblockCommand = options.run.censusCommand + " --unblock";
    return true;
  }
  std::string problem;
  platform::NativeString file;
  if (!defaultCacheFile(file, problem) || !prepareDefaultCache(file, problem)) {
    warn("cannot use the default cache " + (file.empty() ? "" : pathText(file).path + " ") + "(" +
         problem + "); scanning without a cache");
    return true;
  }
  options.run.cacheFile = file;
  options.run.cacheName = pathText(file).path;
  options.run.cacheOptional = true;
  return true;
}

// --blocked and --unblock, on the cache --cache names or the default one,
// which they never make.
int blockListCommand(const Options& options) {
  const bool json = options.run.format == Format::json;
  BlockListCache cache;
  cache.probe = {kProbeVersion, scan::kProbeFormat, {}};
  cache.waitSeconds = options.run.waitSeconds;
  // An old cache that --unblock takes in is this probe's, where there is one.
  const ProbeChoice probe = findProbe(options.probe);
  platform::FileStatus probeStatus;
  if (probe.problem.empty() && platform::fileStatus(probe.probe, probeStatus)) {
    cache.probe.file = {probeStatus.size, probeStatus.modified};
  }
  cache.unblockCommand = "vstcensus --unblock";
  if (!options.run.cacheFile.empty()) {
    const auto file = normalized(options.run.cacheFile);
    if (!file) return kExitUsage;
    cache.file = options.run.cacheFile;
    cache.name = options.run.cacheName;
    cache.unblockCommand = "vstcensus --cache " + shellQuoted(*file) + " --unblock";
  } else {
    std::string problem;
    if (!defaultCacheFile(cache.file, problem)) {
      say("there is no default cache, as " + problem + "; name one with --cache FILE");
      return kExitUsage;
    }
    cache.name = pathText(cache.file).path;
  }
  if (options.listBlocked) {
    return listBlocked(cache, options.nulSeparated ? ListForm::paths
                              : json               ? ListForm::json
                                                   : ListForm::table);
  }
  std::vector<platform::NativeString> paths;
  for (const auto& path : options.nativePaths) {
    const auto module = normalized(path);
    if (!module) return kExitUsage;
    paths.push_back(*module);
  }
  return unblockModules(cache, paths, json);
}

// The modules in the standard folders of another architecture, named so
// that a plug-in installed there is not passed over in silence. What cannot
// be searched there is no part of this scan.
std::vector<PassedOver> otherArchitectureModules(const SearchLimits& limits) {
  std::vector<PassedOver> modules;
  std::vector<platform::NativeString> folders;
  for (const auto& folder : platform::otherArchitectureModuleFolders()) {
    platform::FileStatus status;
    if (platform::fileStatus(folder, status)) folders.push_back(folder);
  }
  if (folders.empty()) return modules;
  const Discovery found =
      discoverModules(folders, platform::kBundleLayout, limits, [](std::size_t, std::size_t) {});
  for (const Module& module : found.modules) {
    modules.push_back({pathText(module.path),
                       "a 32-bit plug-in (in the 32-bit programs' folder), which this 64-bit "
                       "build cannot load"});
  }
  return modules;
}

}  // namespace

int runCensus(const std::vector<platform::NativeString>& args) {
  platform::prepareForChildren();
  Options options;
  if (const auto status = parseOptions(args, kProbeVersion, options)) {
    if (const std::string problem = outputProblem(); !problem.empty()) {
      say("cannot write the text: " + problem);
      return kExitIncomplete;
    }
    return *status;
  }
  if (!readPathList(options)) return kExitUsage;
  if (options.listBlocked || options.unblock) {
    return blockListCommand(options);
  }
  const auto roots = rootsFor(options, options.run.missing, options.run.goneRoots);
  if (!roots) return kExitUsage;
  // Before anything is searched or scanned: without its probe the census
  // would report every module it found as not scanned, or nothing at all.
  const ProbeChoice probe = findProbe(options.probe);
  if (!probe.problem.empty()) {
    say(probe.problem);
    return kExitNoProbe;
  }
  options.run.probe = probe.probe;
  if (options.run.memoryLimit != 0) {
    if (const auto refusal =
            tooSmallMemoryLimit(probe.probe, options.memoryLimit, options.run.memoryLimit)) {
      say(*refusal);
      return kExitUsage;
    }
  }
  SearchLimits limits;
  limits.neverSearched = platform::foldersNeverSearched();
  limits.oneFileSystem = options.oneFileSystem;
  Discovery discovery;
  {
    ProgressLine progress(options.run.progress);
    discovery = discoverModules(
        *roots, platform::kBundleLayout, limits,
        [&](std::size_t folders, std::size_t modules) { progress.searching(folders, modules); });
  }
  for (const std::string& warning : discovery.warnings) warn(warning);
  if (!chooseCache(options)) return kExitUsage;
  options.run.roots = *roots;
  if (options.nativePaths.empty() && !options.fromFile)
    options.run.passedOver = otherArchitectureModules(limits);
  options.run.unsearched = discovery.warnings.size();
  const int status = runCensusOver(options.run, std::move(discovery.modules));
  // The run says so itself where its own output failed.
  if (status == kExitIncomplete) return status;
  if (const std::string problem = outputProblem(); !problem.empty()) {
    say("cannot write the results: " + problem);
    return kExitIncomplete;
  }
  return status;
}

}  // namespace census

int programMain(const std::vector<platform::NativeString>& args) { return census::runCensus(args); }
