/*
 * Turns the argument vector into an Options, or into an exit status to leave with at once.
 * parseOptions declares the options to CLI11, has it parse UTF-8 copies of the arguments, then
 * checks the values it took as plain text and the combinations that contradict each other. A
 * failure ends in one of the badUsage functions, which say one line and give the usage status.
 * Last, nativeArgument finds for the file names the arguments as the system gave them, with one
 * shared record of those already handed out.
 */
#include "census/command_line.h"

#include <CLI/CLI.hpp>

#include "census/cache/default_cache.h"
#include "census/exit_status.h"
#include "census/memory_size.h"
#include "census/messages.h"
#include "census/option_values.h"
#include "census/output.h"
#include "census/path_name.h"
#include "census/probe_lookup.h"
#include "census/table_layout.h"
#include "platform/children.h"
#include "platform/console.h"

namespace census {
namespace {

// Under --deep a probe also initialises every audio class, where plug-ins
// load their samples, impulse responses and licences: minutes for a large
// library is no hang.
constexpr double kDeepTimeLimit = 300;
// Under --check each audio class is also run through the battery of checks:
// about a minute of audio a class at three rates, and an impulse's response
// followed for up to 10 s, which a slow plug-in on a busy machine may take
// minutes to give.
constexpr double kCheckTimeLimit = 900;

// The command line's argument that CLI11 read as `parsed`: a Windows name
// that is not valid UTF-16 does not survive the trip through UTF-8, so it is
// taken from the command line as it came, in order.
platform::NativeString nativeArgument(const std::string& parsed,
                                      const std::vector<platform::NativeString>& args,
                                      std::vector<bool>& used) {
  // The search starts at 1, past the program's name. Each argument is handed out once, so two that
  // read the same in UTF-8 go to two lookups in turn instead of the first going to both.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!used[i] && platform::toUtf8(args[i]) == parsed) {
      used[i] = true;
      return args[i];
    }
  }
  // No whole argument equals the value when it was joined to its option: for "--cache=x.json" the
  // parsed text is "x.json" and the argument is longer. The UTF-8 text is then converted back.
  return platform::fromUtf8(parsed);
}

// A bad command line, said in one line: the option, what was given and what
// it takes.
int badUsage(const std::string& message) {
  say(message + " (see --help)");
  return kExitUsage;
}

// The option names `app` knows, long and short, with their dashes.
std::vector<std::string> optionNames(const CLI::App& app) {
  // CLI11 keeps the names without dashes; they are put back so that nearestOption compares them
  // with what was typed. A positional argument has neither kind of name, so PATH is not among
  // them.
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// CLI11's own words name types ("UINT", "TEXT"); these name what to give.
int badUsage(const CLI::ParseError& error, const CLI::App& app) {
  const std::string what = error.what();
  // What follows the first colon, or the whole message where there is none. Its leading space
  // stays, which is why the messages below add it with no space of their own.
  const std::string after =
      what.substr(what.find(':') == std::string::npos ? 0 : what.find(':') + 1);
  if (const auto* extras = dynamic_cast<const CLI::ExtrasError*>(&error)) {
    (void)extras;
    std::string given = after;
    while (!given.empty() && given.front() == ' ') given.erase(0, 1);
    // Cut at a space or "=", so that "--jbos=4" is compared as "--jbos", and several unexpected
    // arguments as the first of them. The message still shows all that was given.
    if (const auto near =
            nearestOption(given.substr(0, given.find_first_of(" =")), optionNames(app))) {
      return badUsage("unknown option " + given + "; did you mean " + *near + "?");
    }
    return badUsage("unknown option or argument:" + after);
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    return badUsage(what.substr(0, what.find(':')) + " needs a value");
  }
  // The options that take a value are bound to strings, which accept whatever is given, so a
  // failed conversion comes from a flag with a value, as in "--deep=maybe".
  if (dynamic_cast<const CLI::ConversionError*>(&error)) {
    return badUsage("a flag takes no value, or true or false, not" + after);
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error)) {
    // "--json excludes --jsonl"
    const std::size_t cut = what.find(" excludes ");
    // The offset of 10 is the length of " excludes ", which leaves the two names. Text without
    // that word falls through to the last return and is said as CLI11 worded it.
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

// What the table shows, and a few runs to start from.
constexpr char kTableHelp[] =
    "The table: under each folder searched, a row per module, by its path from there: the "
    "plug-ins it holds (its audio classes; a controller is part of its plug-in), their type "
    "(instrument, effect, ...), version and vendor, and its status. Under a row: why it is "
    "not ok and what to do; with --deep what each plug-in offers, with --check its checks, "
    "with -l each class. Then two installs of one plug-in said in a sentence, the counts and "
    "what changed since the last scan. It fits the terminal's width (80 columns where the "
    "output is no terminal).";
constexpr char kExamplesHelp[] =
    "Examples:\n"
    "  vstcensus                        scan the standard VST 3 folders\n"
    "  vstcensus ~/.vst3 /usr/lib/vst3  scan these folders\n"
    "  vstcensus --deep --failed        also run each plug-in as a host does; list the "
    "broken ones\n"
    "  vstcensus --json > plugins.json  the results for a program\n"
    "  vstcensus --unblock PATH         try a module that crashed or hung again\n";

}  // namespace

// Plain flags are written straight into `options`, while numbers, sizes and the progress word go
// to local strings first, so that a message can quote what was given. A returned status may
// therefore leave `options` half filled, and it is not to be used then. The checks run in order,
// and the first that fails is the one said.
std::optional<int> parseOptions(const std::vector<platform::NativeString>& args,
                                const std::string& version, Options& options) {
  CLI::App app{"Scans VST 3 plug-in modules, each in a probe process of its own.", "vstcensus"};
  app.footer(std::string(kTableHelp) + "\n\n" + kExamplesHelp + "\n" + kExitStatusHelp + "\n");
  // Given twice, an option takes its last value, as in most programs.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // PATH departs from the default policy just set: with TakeLast, "a.vst3 b.vst3" would scan the
  // second and drop the first without a word.
  app.add_option("PATH", options.paths,
                 "module file, bundle, or folder searched for *.vst3 (default: the standard "
                 "VST 3 folders)")
      ->type_name("PATH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  std::string jobs, seconds, memoryLimit;
  app.add_option("-j,--jobs", jobs, "probes run at once, 1 to 1024 (default: the number of cores)")
      ->type_name("N");
  app.add_option("-t,--timeout", seconds,
                 "seconds a probe may take, 0.001 to 1000000 (default: 30; 300 with --deep; 900 "
                 "with --check)")
      ->type_name("SECONDS");
  app.add_flag("--deep", options.run.deep,
               "also create, run and tear down every audio class as a host does");
  app.add_flag("--check", options.run.check,
               "--deep, and run every audio class through a battery of checks as a session "
               "would (a failed check: status check-failed)");
  app.add_flag("-l,--long", options.run.longTable, "the table lists each class of a module");
  app.add_flag("--failed", options.run.failedOnly,
               "list only the modules that are not ok (the counts are still of all)");
  app.add_flag("-v,--verbose", options.run.verbose,
               "the table shows the probe's standard error under each module that is not ok");
  bool quiet = false;
  app.add_flag("-q,--quiet", quiet, "no progress line, and no warnings: only errors");
  std::string progress = "auto";
  // The pointer is kept because the text alone does not tell a given "--progress auto" from the
  // default, and -q treats the two differently.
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
  auto* jsonFlag =
      app.add_flag("--json", json,
                   "one JSON document instead of the table (format " +
                       std::to_string(kOutputFormat) + ", see " + VSTCENSUS_SCHEMA_PLACE + ")");
  auto* jsonlFlag = app.add_flag(
      "--jsonl", jsonl, "a start line, one JSON line per module as each finishes, an end line");
  jsonFlag->excludes(jsonlFlag);
  // The help text is put together here, so defaultCacheHelp looks up the default cache whenever
  // parseOptions runs, not just under --help.
  auto* cache = app.add_option("--cache", options.cacheFile,
                               "remember results in FILE, a new file or a cache this program "
                               "wrote (default: " +
                                   defaultCacheHelp() + ")")
                    ->type_name("FILE");
  app.add_flag("--no-cache", options.noCache, "use no cache, and write none");
  std::string wait;
  app.add_option("--wait", wait,
                 "seconds to wait for another vstcensus writing the same cache, 0 to 1000000 "
                 "(default: 10)")
      ->type_name("SECONDS");
  app.add_flag("--rescan", options.run.rescan, "probe every module again, blocked ones too");
  app.add_flag("--blocked", options.listBlocked,
               "list the modules the cache blocks (they crashed or hung), as a table or with "
               "--json, instead of scanning");
  app.add_flag("--unblock", options.unblock,
               "let the modules PATH... (or those below a folder PATH) be tried again on the "
               "next scan, instead of scanning");
  std::string fromFile;
  auto* fromOption =
      app.add_option("--from", fromFile,
                     "also the paths in FILE, one a line (- for standard input); one that does "
                     "not exist is a result of status missing")
          ->type_name("FILE");
  app.add_flag("-0,--null", options.nulSeparated,
               "the --from list separates its paths with NUL characters, not line ends; with "
               "--blocked, list only the blocked modules' paths, each ended by a NUL");
  app.add_flag("--cancel-on-eof", options.run.cancelOnEof,
               "the end of standard input stops the scan as Ctrl-C does (for a program that "
               "runs vstcensus and has no console)");
  app.add_flag("--normal-priority", options.run.normalPriority,
               "run probes at normal priority (default: below normal, so that audio software "
               "on the machine keeps up)");
  app.add_flag("--one-file-system", options.oneFileSystem,
               "search no folder on another file system than its PATH's");
  std::string probe;
  auto* probeOption =
      app.add_option("--probe", probe,
                     "run PROBE as the probe (default: $" + std::string(kProbeVariable) +
                         ", else vstcensus-probe beside vstcensus or in ../libexec/vstcensus/)")
          ->type_name("PROBE");
  app.set_version_flag("-V,--version", version);
  app.allow_windows_style_options(false);  // "/folder" is a path

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed;
  // Stops one short of rend, which leaves out the program's name: {vstcensus, -j, 4} becomes {4,
  // -j}.
  for (auto arg = args.rbegin(); arg + 1 < args.rend(); ++arg) {
    reversed.push_back(platform::toUtf8(*arg));
  }
  try {
    // Help and version arrive as exceptions too, of classes derived from ParseError. Their
    // handlers must stand before the general one, or --help would be said as a bad command line
    // with the usage status.
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    const std::size_t columns = platform::outputColumns();
    writeOutput(wrapHelp(app.help(), columns != 0 ? columns : kDefaultTableWidth));
    return kExitOk;
  } catch (const CLI::CallForVersion&) {
    writeOutput("vstcensus " + version + " (format " + std::to_string(kOutputFormat) + ")\n");
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    return badUsage(error, app);
  }
  options.run.jobs = platform::processorCount();
  // Asked by count, not by an empty string: an empty value that was given still has to pass
  // parseJobs, while without the option the processor count set above stays.
  if (app.count("--jobs") > 0 && !parseJobs(jobs, options.run.jobs)) {
    return badUsage("--jobs: \"" + jobs + "\" is not a whole number from 1 to 1024");
  }
  // --check implies --deep, and this has to come before the time limit is chosen. --check then
  // gives 900 seconds and --deep alone 300; with neither, the limit RunSettings came with stays. A
  // given --timeout skips that choice and is read just below.
  if (options.run.check) options.run.deep = true;
  if (options.run.deep && app.count("--timeout") == 0) {
    options.run.timeLimit = options.run.check ? kCheckTimeLimit : kDeepTimeLimit;
  }
  if (app.count("--timeout") > 0 && !parseSeconds(seconds, options.run.timeLimit)) {
    return badUsage("--timeout: \"" + seconds + "\" is not a number of seconds from 0.001 to " +
                    "1000000");
  }
  if (app.count("--memory-limit") > 0 && !parseMemorySize(memoryLimit, options.run.memoryLimit)) {
    return badUsage("--memory-limit: \"" + memoryLimit +
                    "\" is not a size such as 512M or 2G (K, M, G or T after a whole number)");
  }
  if (app.count("--wait") > 0 && !parseWait(wait, options.run.waitSeconds)) {
    return badUsage("--wait: \"" + wait + "\" is not a number of seconds from 0 to 1000000");
  }
  if (progress != "auto" && progress != "always" && progress != "never") {
    return badUsage("--progress: \"" + progress + "\" is not auto, always or never");
  }
  warningsHidden() = quiet;
  // -q alone turns the progress line off, but an explicit --progress wins over it: "-q --progress
  // always" hides the warnings and still shows the line.
  if (quiet && progressOption->count() == 0) progress = "never";
  options.run.progress =
      progress == "always" || (progress == "auto" && platform::stderrIsTerminal());
  if (json) options.run.format = Format::json;
  if (jsonl) options.run.format = Format::jsonl;
  // An empty cacheFile means "not given" further down, so a given but empty name is refused here,
  // or it would pass for no --cache at all.
  if (cache->count() > 0 && options.cacheFile.empty()) {
    return badUsage("--cache: \"\" is no file name; give the cache's FILE");
  }
  options.memoryLimit = memoryLimit;
  // Pairs that ask for two things at once, said before anything is done.
  const std::pair<const char*, const char*> exclusive[] = {
      {"--cache", "--no-cache"},   {"--rescan", "--no-cache"}, {"--blocked", "--unblock"},
      {"--blocked", "--no-cache"}, {"--blocked", "--rescan"},  {"--blocked", "--jsonl"},
      {"--unblock", "--no-cache"}, {"--unblock", "--rescan"},  {"--unblock", "--jsonl"},
      {"--wait", "--no-cache"}};
  // The pairs go by whether an option was given, not by its value. --json is in none of them, so
  // --blocked with --json passes.
  for (const auto& [first, second] : exclusive) {
    if (app.count(first) > 0 && app.count(second) > 0) {
      return badUsage(std::string(first) + " and " + second + " cannot be used together");
    }
  }
  // Without --from the optional stays without a value. The checks that follow ask it whether a
  // list was given, so it has to be set before them.
  if (fromOption->count() > 0) {
    if (fromFile.empty()) return badUsage("--from: \"\" is no file name; give the list's FILE");
    options.fromFile = fromFile;
  }
  // -0 has two uses, reading the --from list and writing the --blocked one, so it is refused just
  // where neither is asked for.
  if (options.nulSeparated && !options.fromFile && !options.listBlocked) {
    return badUsage("-0 says how the --from list is written, and there is no --from");
  }
  if (options.nulSeparated && options.listBlocked && json) {
    return badUsage("--blocked lists as JSON or, with -0, as paths; not both");
  }
  if (options.fromFile == "-" && options.run.cancelOnEof) {
    return badUsage(
        "--from - and --cancel-on-eof both read standard input; give the list in a "
        "FILE");
  }
  if (options.listBlocked && options.fromFile) {
    return badUsage("--blocked lists the whole block list and takes no --from");
  }
  if (options.listBlocked && !options.paths.empty()) {
    return badUsage("--blocked lists the whole block list and takes no PATH");
  }
  if (options.unblock && options.paths.empty() && !options.fromFile) {
    return badUsage("--unblock needs the PATH of a module to unblock");
  }
  // An empty argument (an unset shell variable) would name the current
  // folder, and scan or unblock all that is below it.
  for (const std::string& path : options.paths) {
    if (path.empty()) return badUsage("\"\" is no path; give a module or folder PATH");
  }
  if (probeOption->count() > 0 && probe.empty()) {
    return badUsage("--probe: \"\" is no file name; give the probe's PATH");
  }
  // One record for all the lookups that follow. In "vstcensus --probe a a" the probe takes
  // argument 2 and marks it, and the PATH then gets argument 3; with a record each, both would get
  // argument 2.
  std::vector<bool> used(args.size(), false);
  if (!probe.empty()) options.probe = nativeArgument(probe, args, used);
  if (options.fromFile && *options.fromFile != "-") {
    options.fromNative = nativeArgument(*options.fromFile, args, used);
  }
  if (!options.cacheFile.empty()) {
    options.run.cacheFile = nativeArgument(options.cacheFile, args, used);
    options.run.cacheName = options.cacheFile;
  }
  options.run.probeVersion = version;
  // Appended in the order of `paths`, so nativePaths[i] and paths[i] are one argument in its two
  // forms.
  for (const std::string& path : options.paths) {
    options.nativePaths.push_back(nativeArgument(path, args, used));
  }
  return std::nullopt;
}

}  // namespace census
