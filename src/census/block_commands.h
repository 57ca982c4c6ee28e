// The block list's two commands, each instead of a scan: --blocked lists
// the modules the cache blocks (reading it only), --unblock lets modules be
// tried again on the next scan.
#pragma once

#include <string>
#include <vector>

#include "census/cache/cache_rules.h"
#include "platform/platform.h"

namespace census {

struct BlockListCache {
  platform::NativeString file;
  std::string name;            // how messages call it
  std::string unblockCommand;  // "vstcensus --unblock", naming the cache when an option named it
  ProbeIdentity probe;         // the rows of an old cache imported are this probe's
  double waitSeconds = 10;
};

// How --blocked lists: a table, one JSON document, or only the modules'
// exact names, each ended by a NUL (for scripts and shell completion).
enum class ListForm { table, json, paths };

// The blocked modules whose files are as they were probed, in `form`.
// Gives the exit status: 0, 2 when the cache is refused, 3 when the
// listing could not be written.
int listBlocked(const BlockListCache& cache, ListForm form);

// Unblocks the modules at or below each normalized path, and says which
// were unblocked and which paths held none that was blocked (no error).
// Gives the exit status: 0; 1 when the cache could not be written, so
// nothing was unblocked; 2 and 3 as for listBlocked.
int unblockModules(const BlockListCache& cache, const std::vector<platform::NativeString>& paths,
                   bool json);

}  // namespace census
