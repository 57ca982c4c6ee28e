// vstcensus: finds the VST 3 modules, probes each in a child process of its
// own, a few at a time, and reports them all; a cache spares the probes of
// modules that have not changed. This file is the wiring: the command line,
// the roots to search, discovery, and the run (census_run.h).
#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "census/census_run.h"
#include "census/discovery.h"
#include "census/memory_floor.h"
#include "census/memory_size.h"
#include "census/messages.h"
#include "census/path_name.h"
#include "census/time_limit.h"
#include "platform/children.h"
#include "platform/files.h"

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

// Nothing, or the exit status to leave with at once: 0 after --help, 2
// after a bad command line.
std::optional<int> parseOptions(const std::vector<platform::NativeString>& args, Options& options) {
  CLI::App app{"Scans VST 3 plug-in modules, each in a probe process of its own.", "vstcensus"};
  app.add_option("PATH", options.paths,
                 "module file, bundle, or folder searched for *.vst3 (default: the standard "
                 "VST 3 folders)");
  options.run.jobs = platform::processorCount();
  app.add_option("-j,--jobs", options.run.jobs, "probes run at once (default: the number of cores)")
      ->check(CLI::Range(1u, 1024u));
  std::string timeoutText;  // read as typed: see parseSeconds
  auto* timeout = app.add_option("-t,--timeout", timeoutText,
                                 "seconds a probe may take, 0.001 to 1000000 (default 30; "
                                 "300 with --deep)");
  app.add_flag("--deep", options.run.deep,
               "also create, run and tear down every audio class as a host does");
  app.add_flag("-l,--long", options.run.longTable, "the table lists each class of a module");
  std::string memoryLimit;
  app.add_option("--memory-limit", memoryLimit,
                 "memory a probe may take, e.g. 512M or 2G (K, M, G, T: powers of 1024; "
                 "default: no limit)");
  auto* json = app.add_flag("--json", "one JSON document instead of the table");
  auto* jsonl = app.add_flag("--jsonl", "one JSON line per module, as each finishes");
  json->excludes(jsonl);
  auto* cache = app.add_option("--cache", options.cacheFile, "remember results in FILE");
  app.add_flag("--rescan", options.run.rescan, "probe every module again, blocked ones too")
      ->needs(cache);
  app.add_flag("--normal-priority", options.run.normalPriority,
               "run probes at normal priority (default: below normal, so that audio software "
               "on the machine keeps up)");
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
    return 0;
  } catch (const CLI::CallForVersion&) {
    writeOutput(kProbeVersion + "\n");
    return 0;
  } catch (const CLI::ParseError& error) {
    say(std::string(error.what()) + "\nRun with --help for the options.");
    return 2;
  }
  if (options.run.deep && timeout->count() == 0) options.run.timeLimit = kDeepTimeLimit;
  if (timeout->count() != 0 && !parseSeconds(timeoutText, options.run.timeLimit)) {
    say("--timeout: " + timeoutText +
        " is not a number of seconds between 0.001 and 1000000\nRun with --help for the options.");
    return 2;
  }
  if (!memoryLimit.empty() && !parseMemorySize(memoryLimit, options.run.memoryLimit)) {
    say("--memory-limit: " + memoryLimit +
        " is not a size such as 512M or 2G\nRun with --help for the options.");
    return 2;
  }
  if (options.run.memoryLimit != 0) {
    if (const auto refusal = tooSmallMemoryLimit(memoryLimit, options.run.memoryLimit)) {
      say(*refusal);
      return 2;
    }
  }
  if (*json) options.run.format = Format::json;
  if (*jsonl) options.run.format = Format::jsonl;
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

}  // namespace

int runCensus(const std::vector<platform::NativeString>& args) {
  platform::prepareForChildren();
  Options options;
  if (const auto status = parseOptions(args, options)) return *status;
  const auto roots = rootsFor(options);
  if (!roots) return 2;
  Discovery discovery = discoverModules(*roots, platform::kBundleLayout);
  for (const std::string& warning : discovery.warnings) say(warning);
  const int status = runCensusOver(options.run, std::move(discovery.modules));
  // A module that may have been missed makes the scan incomplete.
  return status == 0 && !discovery.warnings.empty() ? 1 : status;
}

}  // namespace census

int programMain(const std::vector<platform::NativeString>& args) { return census::runCensus(args); }
