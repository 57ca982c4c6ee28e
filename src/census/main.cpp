// vstcensus: finds the VST 3 modules, probes each in a child process of its
// own, a few at a time, and reports them all; a cache spares the probes of
// modules that have not changed.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "census/cache.h"
#include "census/classify.h"
#include "census/discovery.h"
#include "census/memory_size.h"
#include "census/output.h"
#include "census/scheduler.h"
#include "platform/process.h"

namespace census {
namespace {

// The probe is built from the same tree and installed beside the census, so
// this is its version too; a cache written for another version is not used.
const std::string kProbeVersion = VSTCENSUS_VERSION;
constexpr std::size_t kStderrCap = 64 * 1024;

enum class Format { table, json, jsonl };

struct Options {
  std::vector<std::string> paths;
  unsigned jobs = 0;
  double timeLimit = 30;
  std::uint64_t memoryLimit = 0;  // bytes; 0: none
  Format format = Format::table;
  std::string cacheFile;
  bool rescan = false;
};

void say(const std::string& message) {
  std::fprintf(stderr, "vstcensus: %s\n", message.c_str());
  std::fflush(stderr);
}

void write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Nothing, or the exit status to leave with at once: 0 after --help, 2
// after a bad command line.
std::optional<int> parseOptions(const std::vector<platform::NativeString>& args, Options& options) {
  CLI::App app{"Scans VST 3 plug-in modules, each in a probe process of its own.", "vstcensus"};
  app.add_option("PATH", options.paths,
                 "module file, bundle, or folder searched for *.vst3 (default: the standard "
                 "VST 3 folders)");
  options.jobs = platform::processorCount();
  app.add_option("-j,--jobs", options.jobs, "probes run at once (default: the number of cores)")
      ->check(CLI::Range(1u, 1024u));
  app.add_option("-t,--timeout", options.timeLimit,
                 "seconds a probe may take, 0.001 to 1000000 (default 30)");
  std::string memoryLimit;
  app.add_option("--memory-limit", memoryLimit,
                 "memory a probe may take, e.g. 512M or 2G (K, M, G, T: powers of 1024; "
                 "default: no limit)");
  auto* json = app.add_flag("--json", "one JSON document instead of the table");
  auto* jsonl = app.add_flag("--jsonl", "one JSON line per module, as each finishes");
  json->excludes(jsonl);
  auto* cache = app.add_option("--cache", options.cacheFile, "remember results in FILE");
  app.add_flag("--rescan", options.rescan, "probe every module again, blocked ones too")
      ->needs(cache);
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
    write(app.help());
    return 0;
  } catch (const CLI::CallForVersion&) {
    write(kProbeVersion + "\n");
    return 0;
  } catch (const CLI::ParseError& error) {
    say(std::string(error.what()) + "\nRun with --help for the options.");
    return 2;
  }
  if (!(options.timeLimit >= 0.001 && options.timeLimit <= 1e6)) {
    say("--timeout: " + std::to_string(options.timeLimit) +
        " is not between 0.001 and 1000000 seconds\nRun with --help for the options.");
    return 2;
  }
  if (!memoryLimit.empty() && !parseMemorySize(memoryLimit, options.memoryLimit)) {
    say("--memory-limit: " + memoryLimit +
        " is not a size such as 512M or 2G\nRun with --help for the options.");
    return 2;
  }
  if (*json) options.format = Format::json;
  if (*jsonl) options.format = Format::jsonl;
  return std::nullopt;
}

// The roots to search, or nothing when a named path does not exist.
std::optional<std::vector<platform::NativeString>> rootsFor(const Options& options) {
  if (options.paths.empty()) return platform::standardModuleFolders();
  std::vector<platform::NativeString> roots;
  bool allFound = true;
  for (const std::string& path : options.paths) {
    platform::FileStatus status;
    roots.push_back(platform::fromUtf8(path));
    if (!platform::fileStatus(roots.back(), status)) {
      say("no such file or folder: " + path);
      allFound = false;
    }
  }
  if (!allFound) return std::nullopt;
  return roots;
}

// A module file was examined when it was found; a bundle's file is inside it.
ModuleStamp stampOf(const Module& module) {
  if (module.file == module.path) return {module.status.size, module.status.modified};
  platform::FileStatus status;
  if (!platform::fileStatus(module.file, status)) return {};
  return {status.size, status.modified};
}

std::string baseName(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

class Census {
 public:
  Census(const Options& options, std::vector<Module> modules)
      : options_(options),
        modules_(std::move(modules)),
        results_(modules_.size()),
        cache_(kProbeVersion),
        showProgress_(platform::stderrIsTerminal()) {}

  int run() {
    if (!options_.cacheFile.empty() && !options_.rescan) loadCache();
    std::vector<std::size_t> pending = takeCachedResults();
    const bool probed = probeAll(pending);
    if (showProgress_) std::fputs(clearedProgressLine().c_str(), stderr);
    if (!options_.cacheFile.empty() && cache_.changed()) saveCache();
    writeResults();
    if (!probed) return 1;
    if (platform::interrupted()) {
      say("interrupted: kept the " + std::to_string(finished()) + " of " +
          std::to_string(modules_.size()) + " modules that were scanned");
      return 1;
    }
    for (const auto& result : results_) {
      if (!result || result->status != Status::ok) return 1;
    }
    return 0;
  }

 private:
  void loadCache() {
    const platform::NativeString file = platform::fromUtf8(options_.cacheFile);
    if (platform::isMissing(file)) return;  // the first run
    std::string text, problem;
    if (!platform::readFile(file, text, problem) || !cache_.load(text, problem)) {
      say("cannot use the cache " + options_.cacheFile + " (" + problem +
          "); scanning every module");
    }
  }

  void saveCache() {
    std::string problem;
    try {
      if (!platform::replaceFile(platform::fromUtf8(options_.cacheFile), cache_.text(), problem)) {
        say("cannot write the cache: " + problem);
      }
    } catch (const std::bad_alloc&) {
      say("cannot write the cache: out of memory");
    }
  }

  // Fills in what the cache knows; gives the indices of the modules to probe.
  std::vector<std::size_t> takeCachedResults() {
    std::vector<std::size_t> pending;
    stamps_.resize(modules_.size());
    for (std::size_t i = 0; i < modules_.size(); ++i) {
      stamps_[i] = stampOf(modules_[i]);
      if (!options_.cacheFile.empty()) {
        results_[i] = cache_.find(platform::toUtf8(modules_[i].path), stamps_[i]);
      }
      if (!results_[i]) {
        pending.push_back(i);
      } else if (options_.format == Format::jsonl) {
        write(jsonLine(*results_[i]));
      }
    }
    return pending;
  }

  // False when the probe could not be started.
  bool probeAll(const std::vector<std::size_t>& pending) {
    if (pending.empty()) return true;
    const platform::NativeString probe = platform::siblingProgram("vstcensus-probe");
    platform::FileStatus status;
    if (!platform::fileStatus(probe, status)) {
      say("cannot find the probe " + platform::toUtf8(probe));
      return false;
    }
    bool allStarted = true;
    runInParallel(
        pending.size(), options_.jobs,
        [&](std::size_t job) {
          const std::size_t index = pending[job];
          platform::ChildRun run = platform::runChild(
              probe, modules_[index].path, {options_.timeLimit, kStderrCap, options_.memoryLimit});
          if (run.end == platform::ChildRun::End::interrupted) return;
          if (run.end == platform::ChildRun::End::notStarted) {
            std::lock_guard<std::mutex> lock(mutex_);
            say("cannot start the probe: " + run.startError);
            allStarted = false;
            return;
          }
          // Out of memory with one probe's output in hand: that module's
          // result says so, and the scan goes on.
          const std::string path = platform::toUtf8(modules_[index].path);
          ModuleResult result;
          try {
            result = classify(path, std::move(run));
          } catch (const std::bad_alloc&) {
            result = outputLost(path, run);
          }
          std::lock_guard<std::mutex> lock(mutex_);
          try {
            record(index, std::move(result), pending.size());
          } catch (const std::bad_alloc&) {
            record(index, outputLost(path, run), pending.size());
          }
        },
        [] { return platform::interrupted(); });
    platform::endLeftovers();
    return allStarted;
  }

  // Called with the lock held, as each probe ends.
  void record(std::size_t index, ModuleResult result, std::size_t toProbe) {
    if (!options_.cacheFile.empty()) cache_.store(result, stamps_[index]);
    if (options_.format == Format::jsonl) {
      if (showProgress_) std::fputs(clearedProgressLine().c_str(), stderr);
      write(jsonLine(result));
    }
    ++probed_;
    if (showProgress_) {
      std::fputs(progressLine(probed_, toProbe, baseName(result.path)).c_str(), stderr);
      std::fflush(stderr);
    }
    results_[index] = std::move(result);
  }

  std::size_t finished() const {
    std::size_t count = 0;
    for (const auto& result : results_) count += result.has_value();
    return count;
  }

  void writeResults() {
    if (options_.format == Format::jsonl) return;  // written as they came
    // Moved, not copied: a result may hold a report of hundreds of megabytes.
    std::vector<ModuleResult> results;
    for (auto& result : results_) {
      if (result) results.push_back(std::move(*result));
    }
    if (options_.format == Format::json) {
      writeJsonDocument(results, kProbeVersion, [](std::string_view piece) {
        std::fwrite(piece.data(), 1, piece.size(), stdout);
      });
      std::fflush(stdout);
    } else {
      write(table(results));
    }
  }

  const Options& options_;
  std::vector<Module> modules_;
  std::vector<ModuleStamp> stamps_;
  std::vector<std::optional<ModuleResult>> results_;
  Cache cache_;
  std::mutex mutex_;
  std::size_t probed_ = 0;
  bool showProgress_;
};

}  // namespace

int runCensus(const std::vector<platform::NativeString>& args) {
  platform::prepareForChildren();
  Options options;
  if (const auto status = parseOptions(args, options)) return *status;
  const auto roots = rootsFor(options);
  if (!roots) return 2;
  Discovery discovery = discoverModules(*roots, platform::kBundleLayout);
  for (const std::string& warning : discovery.warnings) say(warning);
  return Census(options, std::move(discovery.modules)).run();
}

}  // namespace census

int programMain(const std::vector<platform::NativeString>& args) { return census::runCensus(args); }
