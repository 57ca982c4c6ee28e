// One census run over the modules discovery found: what the cache knows is
// taken, the rest are probed a few at a time, each result is made (classify),
// recorded in the cache store and written out as the chosen form asks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "census/discovery.h"
#include "census/output.h"

namespace census {

enum class Format { table, json, jsonl };

struct RunSettings {
  unsigned jobs = 1;
  double timeLimit = 30;          // main gives kDeepTimeLimit under --deep
  std::uint64_t memoryLimit = 0;  // bytes; 0: none
  Format format = Format::table;
  platform::NativeString cacheFile;  // empty: no cache
  std::string cacheName;             // how messages call the cache file
  bool cacheOptional = false;        // the default cache, which the run can do without
  double waitSeconds = 10;           // for another census writing the cache (--wait)
  // What a blocked module's row says to run to try it again, before its
  // path: "vstcensus --unblock", naming the cache when an option named it;
  // and the census so named, for the other commands a row gives.
  std::string unblockCommand;
  std::string censusCommand = "vstcensus";
  bool rescan = false;
  bool normalPriority = false;                // probes at normal priority rather than below it
  std::vector<platform::NativeString> roots;  // normalized, as searched
  // Normalized, the paths named and the standard folders that do not exist:
  // what the cache held below them is forgotten.
  std::vector<platform::NativeString> goneRoots;
  std::size_t unsearched = 0;  // places discovery could not search
  // Each audio class created and run as a host would (deep_part.h).
  bool deep = false;
  // With `deep`: each audio class also run through the checks (checks.h).
  bool check = false;
  bool longTable = false;    // the table lists each class under its module
  bool verbose = false;      // the table shows the probe's stderr under each failed module
  bool failedOnly = false;   // only modules that are not ok are written; counts are of all
  bool progress = false;     // the progress line on stderr
  bool cancelOnEof = false;  // the end of standard input interrupts the scan
  // Paths named that do not exist, as given: each a result of status
  // `missing`, never cached.
  std::vector<PathText> missing;
  std::vector<PassedOver> passedOver;  // modules found and not scanned, and why
  std::string probeVersion;
  platform::NativeString probe;  // the probe program (probe_lookup.h)
};

// The exit status (exit_status.h): 0 when every module was scanned and is
// ok; 3 when the scan is incomplete (interrupted, places not searched, the
// output not written); 4 without a probe; else 1.
int runCensusOver(const RunSettings& settings, std::vector<Module> modules);

}  // namespace census
