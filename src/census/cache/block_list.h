// The block list: the cached results of modules that crashed or hung in
// their own code, which a scan does not load again until the module's file
// changes or the user unblocks it. What it holds, how a blocked row tells
// the way to try the module again, and the --blocked listing.
#pragma once

#include <string>
#include <vector>

#include "census/path_name.h"
#include "census/result.h"
#include "census/utc_time.h"

namespace census {

// A result, as the cache gives it back, that keeps its module from being
// loaded: `crashed` or `timeout` once the probe was inside the module, and
// not one the retry rules try again on every run (census/retry_rules.h).
bool isBlocked(const ModuleResult& result);

// A blocked result whose module broke before its factory was walked: while
// it was loaded, in its entry point or giving its factory. Every scan does
// those first, so it blocks a deep scan as it blocks a plain one; one that
// broke later blocks only the kind of scan that saw it.
bool blocksEveryScan(const ModuleResult& result);

// A deep result whose deep part broke off blocks only the deep scan: its
// step is the deep part's ("class 1: setActive", "deep: release").
bool blocksDeepOnly(const ModuleResult& result);

// The argument that names the module to a shell, exactly (path_name.h).
std::string shellQuotedPath(const ModuleResult& result, PathStyle style);

// The --blocked listing of the cache `cacheName`, laid out in `width`
// columns as the scan's table is: a row per module under its folder (the
// home folder `home`, where given, written "~"), since when in the zone
// `zoneOf` gives, its why: and the command that unblocks it, whole, then a
// count.
std::string blockedTable(const std::vector<ModuleResult>& blocked, const std::string& cacheName,
                         const std::string& unblockCommand, PathStyle style, std::size_t width = 80,
                         const std::string& home = {}, ZoneOf zoneOf = utcZone);
// The modules' names, each ended by a NUL: exact on POSIX (the bytes of a
// name that is not UTF-8 included), UTF-8 on Windows.
std::string blockedPaths(const std::vector<ModuleResult>& blocked, PathStyle style);
// The same as one JSON document, line end included:
// {"format":N,"cache":NAME,"blocked":[{"path",("pathBytes"),"status","step","reason",
// "detail",("measured"),"limit",("memoryLimit"),("deep")}...]}.
std::string blockedJson(const std::vector<ModuleResult>& blocked, const std::string& cacheName);

}  // namespace census
