// The census's command line: the options as read, each value checked as
// people write it, and a bad one said in one line that names the option,
// what was given and what it takes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "census/census_run.h"
#include "platform/files.h"

namespace census {

// The command line as read; `run` is what the run is given of it.
struct Options {
  std::vector<std::string> paths;
  std::vector<platform::NativeString> nativePaths;  // the same, as the system gave them
  std::string cacheFile;
  platform::NativeString probe;  // --probe PATH; empty when not given
  std::string memoryLimit;       // --memory-limit as given
  bool noCache = false;
  bool listBlocked = false;  // --blocked: list the block list instead of scanning
  bool unblock = false;      // --unblock: the PATHs are modules to unblock
  bool oneFileSystem = false;
  // --from FILE ("-": standard input): more paths, one a line, or
  // NUL-separated under -0. Given, even empty, it stands for the standard
  // folders as PATHs do.
  std::optional<std::string> fromFile;
  platform::NativeString fromNative;  // the FILE, as the system gave it
  bool nulSeparated = false;
  RunSettings run;
};

// Nothing, or the exit status to leave with at once: 0 after --help or
// --version, 2 after a bad command line. `version` is the census's own.
// What needs the probe (the --memory-limit floor) is checked once it is
// found.
std::optional<int> parseOptions(const std::vector<platform::NativeString>& args,
                                const std::string& version, Options& options);

}  // namespace census
