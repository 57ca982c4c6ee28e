// The block list's two commands, each run under the cache's lock instead of
// a scan: --blocked lists the modules the cache blocks, --unblock lets
// modules be tried again on the next scan.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace census {

struct BlockListCache {
  platform::NativeString file;
  std::string name;            // how messages call it
  std::string unblockCommand;  // "vstcensus --unblock", naming the cache when an option named it
  std::string probeVersion;
};

// The blocked modules whose files are as they were probed, as a table or
// one JSON document. Gives the exit status: 0, 2 when the cache is refused
// or held by another census, 3 when the listing could not be written.
int listBlocked(const BlockListCache& cache, bool json);

// Unblocks the modules at or below each normalized path, and says which
// were unblocked and which paths held none that was blocked (no error).
// Gives the exit status: 0; 1 when the cache could not be written, so
// nothing was unblocked; 2 and 3 as for listBlocked.
int unblockModules(const BlockListCache& cache, const std::vector<platform::NativeString>& paths,
                   bool json);

}  // namespace census
