// vstcensus: finds the VST 3 modules, probes each in a child process of its
// own, a few at a time, and reports them all; a cache spares the probes of
// modules that have not changed. This file is the wiring: the command line,
// the roots to search, discovery, and the run (census_run.h).
#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "census/block_commands.h"
#include "census/cache/default_cache.h"
#include "census/census_run.h"
#include "census/discovery.h"
#include "census/exit_status.h"
#include "census/memory_floor.h"
#include "census/memory_size.h"
#include "census/messages.h"
#include "census/option_values.h"
#include "census/path_name.h"
#include "census/progress.h"
#include "platform/children.h"
#include "platform/console.h"
#include "platform/files.h"
#include "text/shell_quote.h"

namespace census {
namespace {

// The probe is built from the same tree and installed beside the census, so
// this is its version too; a cache written for another version is not used.
const std::string kProbeVersion = VSTCENSUS_VERSION;

// Under --deep a probe also initialises every audio class, where plug-ins
// load their samples, impulse responses and licences: minutes for a large
// library is no hang.
constexpr double kDeepTimeLimit = 300;

// The command line as read; `run` is what the run is given of it.
struct Options {
  std::vector<std::string> paths;
  std::vector<platform::NativeString> nativePaths;  // the same, as the system gave them
  std::string cacheFile;
  bool noCache = false;
  bool listBlocked = false;  // --blocked: list the block list instead of scanning
  bool unblock = false;      // --unblock: the PATHs are modules to unblock
  bool oneFileSystem = false;
  RunSettings run;
};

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

// The command line's argument that CLI11 read as `parsed`: a Windows name
// that is not valid UTF-16 does not survive the trip through UTF-8, so it is
// taken from the command line as it came, in order.
platform::NativeString nativeArgument(const std::string& parsed,
                                      const std::vector<platform::NativeString>& args,
                                      std::vector<bool>& used) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!used[i] && platform::toUtf8(args[i]) == parsed) {
      used[i] = true;
      return args[i];
    }
  }
  return platform::fromUtf8(parsed);
}

// A bad command line, said in one line: the option, what was given and what
// it takes.
int badUsage(const std::string& message) {
  say(message + " (see --help)");
  return kExitUsage;
}

// CLI11's own words name types ("UINT", "TEXT"); these name what to give.
int badUsage(const CLI::ParseError& error) {
  const std::string what = error.what();
  const std::string after =
      what.substr(what.find(':') == std::string::npos ? 0 : what.find(':') + 1);
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    return badUsage("unknown option or argument:" + after);
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    return badUsage(what.substr(0, what.find(':')) + " needs a value");
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error)) {
    return badUsage("a flag takes no value, or true or false, not" + after);
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error)) {
    // "--json excludes --jsonl"
    const std::size_t cut = what.find(" excludes ");
    if (cut != std::string::npos) {
      return badUsage(what.substr(0, cut) + " and " + what.substr(cut + 10) +
                      " cannot be used together");
    }
  }
  return badUsage(what);
}

// The default cache for --help: its path as this user's environment gives
// it, or why there is none.
std::string defaultCacheHelp() {
  platform::NativeString file;
  std::string problem;
  if (!defaultCacheFile(file, problem)) return "none, as " + problem;
  return pathText(file).path;
}

// Nothing, or the exit status to leave with at once: 0 after --help, 2
// after a bad command line.
std::optional<int> parseOptions(const std::vector<platform::NativeString>& args, Options& options) {
  CLI::App app{"Scans VST 3 plug-in modules, each in a probe process of its own.", "vstcensus"};
  app.footer(std::string(kExitStatusHelp) + "\n");
  // Given twice, an option takes its last value, as in most programs.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("PATH", options.paths,
                 "module file, bundle, or folder searched for *.vst3 (default: the standard "
                 "VST 3 folders)")
      ->type_name("PATH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  std::string jobs, seconds, memoryLimit;
  app.add_option("-j,--jobs", jobs, "probes run at once, 1 to 1024 (default: the number of cores)")
      ->type_name("N");
  app.add_option("-t,--timeout", seconds,
                 "seconds a probe may take, 0.001 to 1000000 (default: 30; 300 with --deep)")
      ->type_name("SECONDS");
  app.add_flag("--deep", options.run.deep,
               "also create, run and tear down every audio class as a host does");
  app.add_flag("-l,--long", options.run.longTable, "the table lists each class of a module");
  app.add_flag("--failed", options.run.failedOnly,
               "list only the modules that are not ok (the counts are still of all)");
  app.add_flag("-v,--verbose", options.run.verbose,
               "the table shows the probe's standard error under each module that is not ok");
  bool quiet = false;
  app.add_flag("-q,--quiet", quiet, "no progress line, and no warnings: only errors");
  std::string progress = "auto";
  auto* progressOption =
      app.add_option("--progress", progress,
                     "the progress line on standard error: auto (when it is a terminal), "
                     "always or never (default: auto; never with -q)")
          ->type_name("WHEN");
  app.add_option("--memory-limit", memoryLimit,
                 "memory a probe may take, e.g. 512M or 2G (K, M, G, T: powers of 1024; "
                 "default: no limit)")
      ->type_name("SIZE");
  bool json = false, jsonl = false;
  auto* jsonFlag = app.add_flag(
      "--json", json, "one JSON document instead of the table (format 1, see docs/schema)");
  auto* jsonlFlag = app.add_flag(
      "--jsonl", jsonl, "a start line, one JSON line per module as each finishes, an end line");
  jsonFlag->excludes(jsonlFlag);
  auto* cache = app.add_option("--cache", options.cacheFile,
                               "remember results in FILE, a new file or a cache this program "
                               "wrote (default: " +
                                   defaultCacheHelp() + ")")
                    ->type_name("FILE");
  app.add_flag("--no-cache", options.noCache, "use no cache, and write none");
  app.add_flag("--rescan", options.run.rescan, "probe every module again, blocked ones too");
  app.add_flag("--blocked", options.listBlocked,
               "list the modules the cache blocks (they crashed or hung), as a table or with "
               "--json, instead of scanning");
  app.add_flag("--unblock", options.unblock,
               "let the modules PATH... (or those below a folder PATH) be tried again on the "
               "next scan, instead of scanning");
  app.add_flag("--normal-priority", options.run.normalPriority,
               "run probes at normal priority (default: below normal, so that audio software "
               "on the machine keeps up)");
  app.add_flag("--one-file-system", options.oneFileSystem,
               "search no folder on another file system than its PATH's");
  app.set_version_flag("--version", kProbeVersion);
  app.allow_windows_style_options(false);  // "/folder" is a path

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed;
  for (auto arg = args.rbegin(); arg + 1 < args.rend(); ++arg) {
    reversed.push_back(platform::toUtf8(*arg));
  }
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    writeOutput(app.help());
    return kExitOk;
  } catch (const CLI::CallForVersion&) {
    writeOutput(kProbeVersion + "\n");
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    return badUsage(error);
  }
  options.run.jobs = platform::processorCount();
  if (app.count("--jobs") > 0 && !parseJobs(jobs, options.run.jobs)) {
    return badUsage("--jobs: \"" + jobs + "\" is not a whole number from 1 to 1024");
  }
  if (options.run.deep && app.count("--timeout") == 0) options.run.timeLimit = kDeepTimeLimit;
  if (app.count("--timeout") > 0 && !parseSeconds(seconds, options.run.timeLimit)) {
    return badUsage("--timeout: \"" + seconds + "\" is not a number of seconds from 0.001 to " +
                    "1000000");
  }
  if (app.count("--memory-limit") > 0 && !parseMemorySize(memoryLimit, options.run.memoryLimit)) {
    return badUsage("--memory-limit: \"" + memoryLimit +
                    "\" is not a size such as 512M or 2G (K, M, G or T after a whole number)");
  }
  if (progress != "auto" && progress != "always" && progress != "never") {
    return badUsage("--progress: \"" + progress + "\" is not auto, always or never");
  }
  warningsHidden() = quiet;
  if (quiet && progressOption->count() == 0) progress = "never";
  options.run.progress =
      progress == "always" || (progress == "auto" && platform::stderrIsTerminal());
  if (json) options.run.format = Format::json;
  if (jsonl) options.run.format = Format::jsonl;
  if (cache->count() > 0 && options.cacheFile.empty()) {
    return badUsage("--cache: \"\" is no file name; give the cache's FILE");
  }
  if (options.run.memoryLimit != 0) {
    if (const auto refusal = tooSmallMemoryLimit(memoryLimit, options.run.memoryLimit)) {
      say(*refusal);
      return kExitUsage;
    }
  }
  // Pairs that ask for two things at once, said before anything is done.
  const std::pair<const char*, const char*> exclusive[] = {
      {"--cache", "--no-cache"},   {"--rescan", "--no-cache"}, {"--blocked", "--unblock"},
      {"--blocked", "--no-cache"}, {"--blocked", "--rescan"},  {"--blocked", "--jsonl"},
      {"--unblock", "--no-cache"}, {"--unblock", "--rescan"},  {"--unblock", "--jsonl"}};
  for (const auto& [first, second] : exclusive) {
    if (app.count(first) > 0 && app.count(second) > 0) {
      return badUsage(std::string(first) + " and " + second + " cannot be used together");
    }
  }
  if (options.listBlocked && !options.paths.empty()) {
    return badUsage("--blocked lists the whole block list and takes no PATH");
  }
  if (options.unblock && options.paths.empty()) {
    return badUsage("--unblock needs the PATH of a module to unblock");
  }
  std::vector<bool> used(args.size(), false);
  if (!options.cacheFile.empty()) {
    options.run.cacheFile = nativeArgument(options.cacheFile, args, used);
    options.run.cacheName = options.cacheFile;
  }
  options.run.probeVersion = kProbeVersion;
  for (const std::string& path : options.paths) {
    options.nativePaths.push_back(nativeArgument(path, args, used));
  }
  return std::nullopt;
}

// The roots to search, normalized, or nothing when a named path does not
// exist.
std::optional<std::vector<platform::NativeString>> rootsFor(const Options& options) {
  const bool named = !options.nativePaths.empty();
  std::vector<platform::NativeString> roots;
  bool allFound = true;
  for (const auto& path : named ? options.nativePaths : platform::standardModuleFolders()) {
    const auto root = normalized(path);
    platform::FileStatus status;
    if (root && (!named || platform::fileStatus(*root, status))) {
      roots.push_back(*root);
    } else if (named) {
      if (root) say("no such file or folder: " + pathText(path).path);
      allFound = false;
    }
  }
  if (!allFound) return std::nullopt;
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
    options.run.unblockCommand = "vstcensus --cache " + shellQuoted(*file) + " --unblock";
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
int blockListCommand(const Options& options, bool json) {
  BlockListCache cache;
  cache.probeVersion = kProbeVersion;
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
  if (options.listBlocked) return listBlocked(cache, json);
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
  if (const auto status = parseOptions(args, options)) {
    if (const std::string problem = outputProblem(); !problem.empty()) {
      say("cannot write the text: " + problem);
      return kExitIncomplete;
    }
    return *status;
  }
  if (options.listBlocked || options.unblock) {
    return blockListCommand(options, options.run.format == Format::json);
  }
  const auto roots = rootsFor(options);
  if (!roots) return kExitUsage;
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
  if (options.nativePaths.empty()) options.run.passedOver = otherArchitectureModules(limits);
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
