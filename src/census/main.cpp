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
#include "census/journal.h"
#include "census/memory_size.h"
#include "census/output.h"
#include "census/path_name.h"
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
  std::vector<platform::NativeString> nativePaths;  // the same, as the system gave them
  unsigned jobs = 0;
  double timeLimit = 30;
  std::uint64_t memoryLimit = 0;  // bytes; 0: none
  Format format = Format::table;
  std::string cacheFile;
  platform::NativeString nativeCacheFile;
  bool rescan = false;
};

void say(const std::string& message) {
  platform::writeText(stderr, "vstcensus: " + message + "\n");
}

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

void write(std::string_view text) { platform::writeText(stdout, text); }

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
  std::vector<bool> used(args.size(), false);
  if (!options.cacheFile.empty()) {
    options.nativeCacheFile = nativeArgument(options.cacheFile, args, used);
  }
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

// The journal sits beside the cache file.
platform::NativeString journalFile(const platform::NativeString& cacheFile) {
  return cacheFile + platform::fromUtf8(".journal");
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
    const bool caching = !options_.nativeCacheFile.empty();
    if (caching) openCache();
    // Closing the console or ending the session gives no time for the
    // results: the journal is closed, and so on disk, as the census is told,
    // until it is done. The next start merges it.
    struct ForcedEndClose {
      explicit ForcedEndClose(Journal& journal) {
        platform::setForcedEndHandler([&journal] { journal.close(); });
      }
      ~ForcedEndClose() { platform::setForcedEndHandler({}); }
    };
    std::optional<ForcedEndClose> forcedEndClose;
    if (caching) forcedEndClose.emplace(journal_);
    std::vector<std::size_t> pending = takeCachedResults();
    const bool probed = probeAll(pending);
    if (showProgress_) platform::writeText(stderr, clearedProgressLine());
    forcedEndClose.reset();
    if (caching) closeCache();
    writeResults();
    if (!probed || !kept_) return 1;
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
  // Reads the cache and what the journal holds from a run that did not end
  // well, writes them out as one cache, and opens a fresh journal. Even with
  // --rescan the cache is read: entries of modules outside this scan stay.
  void openCache() {
    const bool usable = loadCache();
    const platform::NativeString journal = journalFile(options_.nativeCacheFile);
    const std::string left = mergeJournal(journal, usable);
    std::string prefix, problem;
    if (left.empty()) {
      prefix = cache_.journalHeader();
    } else if (left.back() != '\n') {
      prefix = "\n";  // closes the line that was cut short
    }
    if (!journal_.open(journal, prefix, problem)) {
      say("cannot write the journal: " + problem);
      kept_ = false;
    }
  }

  // False, with a message, when the cache is there but cannot be used.
  bool loadCache() {
    const platform::NativeString& file = options_.nativeCacheFile;
    if (platform::isMissing(file)) return true;  // the first run
    std::string text, problem;
    if (!platform::readFile(file, text, problem)) {
      // There, but held by another program or no file: what it holds would
      // be lost were it replaced with this run's results alone. They stay in
      // the journal for the next run instead.
      keepCacheFile_ = true;
      say("cannot use the cache " + options_.cacheFile + " (" + problem +
          "); scanning every module and leaving the file as it is");
      return false;
    }
    if (cache_.load(text, problem)) return true;
    say("cannot use the cache " + options_.cacheFile + " (" + problem + "); scanning every module");
    return false;
  }

  // Takes a journal's results into the cache, and the journal is done with
  // once the cache is written. Gives what is left in the journal to append to.
  std::string mergeJournal(const platform::NativeString& journal, bool cacheUsable) {
    if (platform::isMissing(journal)) return "";
    std::string text, problem;
    if (!platform::readFile(journal, text, problem)) {
      say("cannot read the journal: " + problem);
      return "";
    }
    std::size_t damaged = 0;
    cache_.merge(text, damaged);
    if (damaged > 0) {
      say("damaged lines passed over in " + pathText(journal).path + ": " +
          std::to_string(damaged));
    }
    // A cache that could not be used is replaced only after the full scan.
    if (cacheUsable && saveCache() && platform::removeFile(journal, problem)) return "";
    return text;
  }

  // The journal is merged into the cache and has served its purpose.
  void closeCache() {
    std::string problem;
    if (!journal_.close(&problem)) {
      say("cannot write the journal: " + problem);
      kept_ = false;
    }
    if (cache_.changed() && !saveCache()) return;  // the journal still holds the results
    if (!platform::removeFile(journalFile(options_.nativeCacheFile), problem)) say(problem);
  }

  bool saveCache() {
    std::string problem;
    if (platform::replaceFile(options_.nativeCacheFile, cache_.text(), problem)) return true;
    say("cannot write the cache: " + problem);
    kept_ = false;
    return false;
  }

  // Fills in what the cache knows; gives the indices of the modules to probe.
  std::vector<std::size_t> takeCachedResults() {
    std::vector<std::size_t> pending;
    stamps_.resize(modules_.size());
    for (std::size_t i = 0; i < modules_.size(); ++i) {
      stamps_[i] = stampOf(modules_[i]);
      if (!options_.nativeCacheFile.empty() && !options_.rescan) {
        results_[i] = cache_.find(modules_[i].path, stamps_[i], options_.timeLimit);
      }
      if (!results_[i]) {
        pending.push_back(i);
        continue;
      }
      // Named as it was reached this time: on Windows the case may differ.
      const PathText name = pathText(modules_[i].path);
      results_[i]->path = name.path;
      results_[i]->pathBytes = name.pathBytes;
      if (options_.format == Format::jsonl) write(jsonLine(*results_[i]));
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
          const PathText name = pathText(modules_[index].path);
          // Out of memory with one probe's output in hand: that module's
          // result says so, and the scan goes on.
          ModuleResult result;
          try {
            result = classify(name.path, std::move(run));
          } catch (const std::bad_alloc&) {
            result = outputLost(name.path, run);
          }
          result.pathBytes = name.pathBytes;
          result.limit = options_.timeLimit;
          std::lock_guard<std::mutex> lock(mutex_);
          try {
            record(index, std::move(result), pending.size());
          } catch (const std::bad_alloc&) {
            result = outputLost(name.path, run);
            result.pathBytes = name.pathBytes;
            result.limit = options_.timeLimit;
            record(index, std::move(result), pending.size());
          }
        },
        [] { return platform::interrupted(); });
    platform::endLeftovers();
    return allStarted;
  }

  // Called with the lock held, as each probe ends.
  void record(std::size_t index, ModuleResult result, std::size_t toProbe) {
    if (!options_.nativeCacheFile.empty()) {
      journal_.add(Cache::entryLine(result, stamps_[index]));
      cache_.store(result, stamps_[index]);
    }
    if (options_.format == Format::jsonl) {
      if (showProgress_) platform::writeText(stderr, clearedProgressLine());
      write(jsonLine(result));
    }
    ++probed_;
    if (showProgress_) {
      platform::writeText(stderr, progressLine(probed_, toProbe, baseName(result.path)));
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
  Journal journal_;
  std::mutex mutex_;
  std::size_t probed_ = 0;
  bool showProgress_;
  bool keepCacheFile_ = false;  // the cache is there but could not be read
  bool kept_ = true;            // every result reached the cache or its journal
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
  const int status = Census(options, std::move(discovery.modules)).run();
  // A module that may have been missed makes the scan incomplete.
  return status == 0 && !discovery.warnings.empty() ? 1 : status;
}

}  // namespace census

int programMain(const std::vector<platform::NativeString>& args) { return census::runCensus(args); }
