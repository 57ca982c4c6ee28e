#include "census/census_run.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "census/cache/block_list.h"
#include "census/cache/cache_store.h"
#include "census/classify.h"
#include "census/conflicts.h"
#include "census/deep_part.h"
#include "census/exit_status.h"
#include "census/findings.h"
#include "census/messages.h"
#include "census/next_step.h"
#include "census/output.h"
#include "census/path_name.h"
#include "census/progress.h"
#include "census/report_watch.h"
#include "census/retry_rules.h"
#include "census/scheduler.h"
#include "census/start_retry.h"
#include "census/table_layout.h"
#include "census/utc_time.h"
#include "platform/children.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/reader_watch.h"
#include "scan/probe.h"
#include "scan/probe_format.h"

namespace census {
namespace {

constexpr std::size_t kStderrCap = 64 * 1024;

std::string baseName(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Refuses a probe of another format. An older probe stamps none.
std::string foreignProbeMessage(const platform::NativeString& probe, unsigned format) {
  const std::string needed = "this vstcensus needs format " + std::to_string(scan::kProbeFormat);
  const std::string spoken = format == 0 ? "says no format (it is older than this vstcensus)"
                                         : "speaks format " + std::to_string(format);
  return "the probe " + pathText(probe).path + " " + spoken + "; " + needed +
         "; nothing more was scanned";
}

// A path named that does not exist, as a result of its own: no probe ran.
ModuleResult missingResult(const PathText& path, double limit) {
  ModuleResult result;
  result.path = path.path;
  result.pathBytes = path.pathBytes;
  result.status = Status::missing;
  result.limit = limit;
  result.measured = utcNow();
  addDiagnosis(Module{}, result);
  return result;
}

// The probe is known by its version, its format and its file, so that the
// results of another program named by --probe are not taken for its own.
ProbeIdentity probeIdentity(const RunSettings& settings) {
  ProbeIdentity probe{settings.probeVersion, scan::kProbeFormat, {}};
  platform::FileStatus status;
  if (platform::fileStatus(settings.probe, status)) probe.file = {status.size, status.modified};
  return probe;
}

CacheSettings cacheSettings(const RunSettings& settings) {
  CacheSettings cache;
  cache.file = settings.cacheFile;
  cache.name = settings.cacheName;
  cache.probe = probeIdentity(settings);
  cache.optional = settings.cacheOptional;
  cache.waitMilliseconds = static_cast<int>(settings.waitSeconds * 1000);
  return cache;
}

Change changeAgainst(const std::optional<ModuleStamp>& held, const ModuleStamp& now) {
  if (!held) return Change::fresh;
  return *held == now ? Change::same : Change::changed;
}

class Census {
 public:
  Census(const RunSettings& settings, std::vector<Module> modules)
      : settings_(settings),
        modules_(std::move(modules)),
        results_(modules_.size()),
        progress_(settings.progress) {
    for (const PathText& path : settings_.missing)
      missing_.push_back(missingResult(path, settings_.timeLimit));
    if (!settings_.cacheFile.empty()) cache_.emplace(cacheSettings(settings_));
  }

  int run() {
    if (cache_ && !cache_->open()) {
      if (cache_->unusable().empty()) return kExitUsage;
      warn("cannot use the default cache " + settings_.cacheName + " (" + cache_->unusable() +
           "); scanning without a cache");
      cache_.reset();
    }
    // Each result is committed as it comes: closing the console or ending
    // the session, which gives no time to write anything, loses none.
    if (cache_) {
      std::vector<platform::NativeString> roots = settings_.roots;
      roots.insert(roots.end(), settings_.goneRoots.begin(), settings_.goneRoots.end());
      std::vector<platform::NativeString> found;
      for (const Module& module : modules_) found.push_back(module.path);
      removed_ = cache_->forgetRemoved(roots, found);
    }
    if (settings_.format == Format::jsonl) emit(startLine(summary()));
    for (const ModuleResult& result : missing_) {
      if (settings_.format == Format::jsonl) emit(jsonLine(result));
    }
    std::vector<std::size_t> pending = takeCachedResults();
    bool probed = false;
    {
      // A reader that has gone, or (when asked) the end of standard input,
      // stops the scan now, not at its next write, which a hung probe may
      // put off until its time limit.
      const platform::ReaderWatch readerWatch(
          settings_.cancelOnEof, [](platform::ReaderGone) { platform::interruptNow(); });
      probed = probeAll(pending);
    }
    progress_.stop();
    if (cache_) cache_->close();
    if (!probed) {
      // A probe that is there but will not start, or speaks another format,
      // is found out only now: what was scanned before is written out in
      // every form, as a scan cut short, as it is kept in the cache.
      writeResults(true);
      return kExitNoProbe;
    }
    writeResults();
    if (outputClosed_) {
      // Said here, once, with what became of the scan; the output's reader
      // has gone or the disk is full, so only stderr and the cache remain.
      say("cannot write the results: " + outputProblem() + "; the scan stopped with " +
          std::to_string(finished()) + " of " + std::to_string(modules_.size()) +
          " modules scanned" +
          (cache_ && cache_->kept() ? ", their results kept in " + settings_.cacheName
                                    : std::string()));
      return kExitIncomplete;
    }
    if (platform::interrupted()) {
      const std::size_t scanned = finished();
      say("interrupted: " + std::to_string(scanned) + " of " + std::to_string(modules_.size()) +
          " modules scanned, " + std::to_string(modules_.size() - scanned) + " left" +
          (cache_ ? "; the results of those scanned are kept in " + settings_.cacheName : ""));
      return kExitIncomplete;
    }
    // Each place was named as discovery passed it over.
    if (settings_.unsearched > 0) return kExitIncomplete;
    if (cache_ && !cache_->kept()) return kExitNotOk;
    if (!missing_.empty()) return kExitNotOk;
    for (const auto& result : results_) {
      if (!result || result->status != Status::ok) return kExitNotOk;
    }
    return kExitOk;
  }

 private:
  // Fills in what the cache knows; gives the indices of the modules to probe.
  std::vector<std::size_t> takeCachedResults() {
    std::vector<std::size_t> pending;
    stamps_.resize(modules_.size());
    changes_.resize(modules_.size(), Change::unknown);
    if (cache_) cache_->beginFinding();
    for (std::size_t i = 0; i < modules_.size(); ++i) {
      stamps_[i] = stampOf(modules_[i]);
      // The change is asked before this run writes the module's row.
      if (cache_ && !settings_.rescan) {
        std::optional<ModuleStamp> held;
        results_[i] = cache_->find(modules_[i].path, stamps_[i], settings_.timeLimit,
                                   settings_.memoryLimit, scanKind(), &held);
        changes_[i] = changeAgainst(held, stamps_[i]);
      } else if (cache_) {
        changes_[i] = changeAgainst(cache_->stampHeld(modules_[i].path), stamps_[i]);
      }
      if (!results_[i]) {
        pending.push_back(i);
        continue;
      }
      // Named as it was reached this time: on Windows the case may differ.
      const PathText name = pathText(modules_[i].path);
      results_[i]->path = name.path;
      results_[i]->pathBytes = name.pathBytes;
      results_[i]->key = keyOf(i);
      addDiagnosis(modules_[i], *results_[i]);
      addFindings(modules_[i], *results_[i]);
      results_[i]->blocked = isBlocked(*results_[i]);
      results_[i]->next = nextStep(*results_[i], nextStepContext());
      if (settings_.format == Format::jsonl && shown(*results_[i])) gather(jsonLine(*results_[i]));
    }
    if (cache_) cache_->endFinding();
    flushGathered();
    return pending;
  }

  // False when the probe could not be started, or speaks another format; the
  // scan then stops at once.
  bool probeAll(const std::vector<std::size_t>& pending) {
    if (pending.empty()) return true;
    const platform::NativeString& probe = settings_.probe;
    std::atomic<bool> allStarted{true};
    std::vector<std::size_t> stoppedLoading;
    progress_.beginScan(pending.size());
    // One at a time, the order does not change how long the scan takes, and
    // the results come in the order of the paths.
    const std::vector<std::size_t> order =
        settings_.jobs > 1
            ? largestFirst(pending, [this](std::size_t i) { return stamps_[i].size; })
            : pending;
    runInParallel(
        order.size(), settings_.jobs,
        [&](std::size_t job) { probeOne(probe, job, order[job], &stoppedLoading, allStarted); },
        [&] { return platform::interrupted() || !allStarted; });
    // Alone, so that no other load competes with it for the disk or the
    // antivirus scanner; what it gives now is the result.
    for (std::size_t index : stoppedLoading) {
      if (platform::interrupted() || !allStarted) break;
      probeOne(probe, 0, index, nullptr, allStarted);
    }
    platform::endLeftovers();
    return allStarted;
  }

  // One probe of the module, watched as its output comes. Null when it
  // could not be started, or speaks another format: then the scan stops.
  // `deepFrom`: under --deep, the class the deep part starts from.
  std::optional<platform::ChildRun> runProbe(const platform::NativeString& probe, std::size_t index,
                                             std::optional<ReportWatch>& watch,
                                             std::atomic<bool>& allStarted,
                                             std::size_t deepFrom = 0) {
    // Each set either way: a request in the census's own environment is not
    // the user's choice for this run. Every scan asks for the full report.
    const platform::ChildEnvironment environment = {
        {scan::kDeepScanVariable, settings_.deep ? "1" : "0"},
        {scan::kDeepFromVariable, std::to_string(deepFrom)},
        {scan::kCheckVariable, settings_.check ? "1" : "0"},
        {scan::kFullRecordsVariable, "1"}};
    platform::ChildRun run = startWithRetries(
        [&] {
          // Each try watched afresh: a start that failed half way (a child
          // started, its readers not) may have seen some output.
          watch.emplace(settings_.deep);
          return platform::runChild(
              probe, modules_[index].path,
              {settings_.timeLimit, kStderrCap, settings_.memoryLimit, !settings_.normalPriority},
              environment, watch->sink());
        },
        [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
        [] { return platform::interrupted(); });
    if (run.end == platform::ChildRun::End::notStarted) {
      // Said once: what stops one probe stops them all.
      if (allStarted.exchange(false)) {
        progress_.clear();
        say("cannot start the probe: " + run.startError + "; the scan stops");
      }
      return std::nullopt;
    }
    // A probe that told a step has said its format: one of another would be
    // read wrong, every module of the scan alike, so it is refused as one
    // that cannot start. One that told no step (it failed to map the area, or
    // is no probe of ours) is read as it is. The module may have written the
    // stamp itself: the probe alone, with no module, says which.
    if (!run.step.empty() && run.stepFormat != scan::kProbeFormat) {
      const unsigned spoken = probeFormat(probe);
      if (spoken != scan::kProbeFormat) {
        if (allStarted.exchange(false)) {
          progress_.clear();
          say(foreignProbeMessage(probe, spoken));
        }
        return std::nullopt;
      }
      run.step.clear();
      run.stepUnreadable = true;  // the module's doing
    }
    return run;
  }

  // Under --deep, a probe that broke off in a class is started again from
  // the next audio class, so one broken class hides none after it; each
  // run's classes are taken into `result`, whose status stays the first
  // break's. Bounded by kMostDeepRestarts; audio classes never reached are
  // marked so.
  void goOnPastBrokenClasses(const platform::NativeString& probe, std::size_t index,
                             ModuleResult& result, std::atomic<bool>& allStarted) {
    if (!settings_.deep) return;
    std::string step = result.deep.brokenAt;
    DeepPart last = result.deep;
    for (int restart = 0; restart < kMostDeepRestarts; ++restart) {
      const std::size_t from = deepResumeClass(result.document, step, last);
      if (from == kNoClass || platform::interrupted()) break;
      std::optional<ReportWatch> watch;
      std::optional<platform::ChildRun> run = runProbe(probe, index, watch, allStarted, from);
      if (!run || run->end == platform::ChildRun::End::interrupted) break;
      ModuleResult resumed;
      try {
        resumed = classify(result.path, std::move(*run), true, watch->facts());
      } catch (const std::bad_alloc&) {
        break;
      }
      if (!takeResumedClasses(result, resumed)) break;
      step = resumed.deep.brokenAt;
      last = std::move(resumed.deep);
    }
    markClassesNotReached(result);
  }

  // Probes one module and records its result; one stopped while loading is
  // put in `stoppedLoading` instead, where one is given.
  void probeOne(const platform::NativeString& probe, std::size_t job, std::size_t index,
                std::vector<std::size_t>* stoppedLoading, std::atomic<bool>& allStarted) {
    progress_.started(job, baseName(pathText(modules_[index].path).path));
    // Its output is examined as it comes.
    std::optional<ReportWatch> watch;
    std::optional<platform::ChildRun> started = runProbe(probe, index, watch, allStarted);
    if (!started) {
      progress_.ended(job);
      return;
    }
    platform::ChildRun run = std::move(*started);
    if (run.end == platform::ChildRun::End::interrupted) {
      progress_.ended(job);
      return;
    }
    const PathText name = pathText(modules_[index].path);
    // Out of memory with one probe's output in hand: that module's
    // result says so, and the scan goes on. How it ended is kept apart from
    // its output, which classify takes.
    const platform::ChildRun ending = endOf(run);
    ModuleResult result;
    try {
      result = classify(name.path, std::move(run), settings_.deep, watch->facts());
      goOnPastBrokenClasses(probe, index, result, allStarted);
    } catch (const std::bad_alloc&) {
      result = outputLost(name.path, ending);
    }
    progress_.ended(job);
    result.pathBytes = name.pathBytes;
    result.limit = settings_.timeLimit;
    result.memoryLimit = settings_.memoryLimit;
    result.measured = utcNow();
    if (stoppedLoading && stoppedWhileLoading(result)) {
      std::lock_guard<std::mutex> lock(mutex_);
      stoppedLoading->push_back(index);
      return;
    }
    addDiagnosis(modules_[index], result);
    if (stoppedWhileLoading(result)) {
      result.detail += " A second try, alone at the end of the run, ended the same way.";
    }
    addFindings(modules_[index], result);
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      record(index, std::move(result));
    } catch (const std::bad_alloc&) {
      result = outputLost(name.path, ending);
      result.pathBytes = name.pathBytes;
      result.limit = settings_.timeLimit;
      result.memoryLimit = settings_.memoryLimit;
      result.measured = utcNow();
      addDiagnosis(modules_[index], result);
      record(index, std::move(result));
    }
  }

  // The format the probe stamps when it loads no module: run once, on a
  // path that cannot exist (below the probe's own file), the first time a
  // stamp disagrees. 0 when it told no step.
  unsigned probeFormat(const platform::NativeString& probe) {
    std::lock_guard<std::mutex> lock(formatMutex_);
    if (!probeFormat_) {
      const platform::NativeString nowhere =
          probe + platform::NativeString(1, platform::kWindowsPaths ? '\\' : '/') +
          platform::NativeString(1, 'x');
      const platform::ChildRun alone = platform::runChild(
          probe, nowhere, {settings_.timeLimit, kStderrCap, settings_.memoryLimit, true},
          {{scan::kDeepScanVariable, "0"}, {scan::kCheckVariable, "0"}});
      probeFormat_ = alone.step.empty() ? 0 : alone.stepFormat;
    }
    return *probeFormat_;
  }

  FileKey keyOf(std::size_t index) const {
    return {pathText(modules_[index].file), stamps_[index].size, stamps_[index].modified,
            changes_[index]};
  }

  NextStepContext nextStepContext() const {
    NextStepContext context;
    context.command = settings_.censusCommand;
    context.blocksKept = cache_.has_value();
    context.deep = settings_.deep;
    context.check = settings_.check;
    context.style = platform::kWindowsPaths ? PathStyle::windows : PathStyle::posix;
    // Times for people in the machine's zone; in JSON, as every time there, UTC.
    context.zoneOf = settings_.format == Format::table ? localZone : utcZone;
    return context;
  }

  // Called with the lock held, as each probe ends.
  void record(std::size_t index, ModuleResult result) {
    result.key = keyOf(index);
    result.next = nextStep(result, nextStepContext());
    if (cache_) cache_->record(result, stamps_[index], scanKind());
    if (settings_.format == Format::jsonl && shown(result)) {
      progress_.clear();
      emit(jsonLine(result));
    }
    results_[index] = std::move(result);
  }

  ScanKind scanKind() const {
    return settings_.check ? ScanKind::check : settings_.deep ? ScanKind::deep : ScanKind::plain;
  }

  // Under --failed only the modules that are not ok are written.
  bool shown(const ModuleResult& result) const {
    return !settings_.failedOnly || result.status != Status::ok;
  }

  std::size_t finished() const {
    std::size_t count = 0;
    for (const auto& result : results_) count += result.has_value();
    return count;
  }

  // The scan as a whole, as far as it has come.
  ScanSummary summary(bool stopped = false) const {
    ScanSummary summary;
    summary.version = settings_.probeVersion;
    for (const auto& root : settings_.roots) summary.roots.push_back(pathText(root));
    summary.found = modules_.size();
    summary.completion.interrupted = stopped || platform::interrupted();
    summary.completion.left = modules_.size() - finished();
    for (std::size_t i = 0; i < modules_.size(); ++i) {
      if (!results_[i]) summary.completion.leftPaths.push_back(pathText(modules_[i].path));
    }
    summary.completion.unsearched = settings_.unsearched;
    std::vector<const ModuleResult*> found;
    for (const ModuleResult& result : missing_) found.push_back(&result);
    for (const auto& result : results_) {
      if (result) found.push_back(&*result);
    }
    summary.counts = countStatuses(found);
    summary.warnings = messagesSaid();
    summary.passedOver = settings_.passedOver;
    summary.removed = removed_;
    return summary;
  }

  // `stopped`: the scan was cut short by a probe that would not run.
  void writeResults(bool stopped = false) {
    std::vector<ModuleResult*> found;
    for (ModuleResult& result : missing_) found.push_back(&result);
    for (auto& result : results_) {
      if (result) found.push_back(&*result);
    }
    ScanSummary summary = this->summary(stopped);
    summary.conflicts = findConflicts(found);
    const Completion& completion = summary.completion;
    const std::vector<ConflictGroup>& conflicts = summary.conflicts;
    if (settings_.format == Format::jsonl) {  // the results were written as they came
      emit(endLine(summary));
      return;
    }
    // Moved, not copied: a result may hold a report of hundreds of megabytes.
    std::vector<ModuleResult> results;
    for (ModuleResult* result : found) {
      if (settings_.format == Format::table || shown(*result))
        results.push_back(std::move(*result));
    }
    if (settings_.format == Format::json) {
      // Through the platform's writer, which gives a console characters
      // rather than bytes in its code page; output that cannot be written
      // stops the scan.
      writeJsonDocument(results, summary, [this](std::string_view piece) { gather(piece); });
      flushGathered();
    } else {
      TableView view;
      view.deep = settings_.deep;
      view.check = settings_.check;
      view.longTable = settings_.longTable;
      view.verbose = settings_.verbose;
      view.failedOnly = settings_.failedOnly;
      view.passedOver = settings_.passedOver;
      for (const auto& root : settings_.roots) view.roots.push_back(pathText(root).path);
      const std::size_t columns = platform::outputColumns();
      view.width = columns != 0 ? columns : kDefaultTableWidth;
      view.style = platform::kWindowsPaths ? PathStyle::windows : PathStyle::posix;
      // "~" is how POSIX shells write the home folder; Windows has no such
      // word, so its paths stay whole.
      if (!platform::kWindowsPaths)
        view.home = platform::toUtf8(platform::environmentValue("HOME"));
      view.removed = summary.removed;
      emit(table(results, conflicts, completion, view));
    }
  }

  // Output that cannot be written is no longer read: the scan stops as it
  // does when interrupted, and keeps what it found in the cache.
  void emit(std::string_view text) {
    if (outputClosed_ || writeOutput(text)) return;
    outputClosed_ = true;
    platform::interruptNow();
  }

  // Output made in a row, with nothing to wait for between its pieces (a
  // document, the cached results' lines), goes out in writes of about
  // kGatheredWrite bytes, not one write per piece, each a system call. A
  // piece that large, a report of hundreds of megabytes, goes out as it is.
  static constexpr std::size_t kGatheredWrite = 64 * 1024;
  void gather(std::string_view piece) {
    if (piece.size() >= kGatheredWrite) {
      flushGathered();
      emit(piece);
      return;
    }
    gathered_.append(piece);
    if (gathered_.size() >= kGatheredWrite) flushGathered();
  }
  void flushGathered() {
    if (!gathered_.empty()) emit(gathered_);
    gathered_.clear();
  }

  const RunSettings& settings_;
  std::vector<Module> modules_;
  std::vector<ModuleStamp> stamps_;
  std::vector<Change> changes_;    // against the cache, before this run wrote it
  std::vector<PathText> removed_;  // what the cache held below the roots that is gone
  std::vector<std::optional<ModuleResult>> results_;
  std::vector<ModuleResult> missing_;  // the paths named that do not exist
  std::optional<CacheStore> cache_;
  std::mutex mutex_;
  std::mutex formatMutex_;
  std::optional<unsigned> probeFormat_;
  bool outputClosed_ = false;
  std::string gathered_;  // output not yet written (gather)
  ProgressLine progress_;
};

}  // namespace

int runCensusOver(const RunSettings& settings, std::vector<Module> modules) {
  return Census(settings, std::move(modules)).run();
}

}  // namespace census
