// The block list: what it holds, how it is listed and emptied, the time a
// result was measured, the shell words that retry a module, and caches of
// the previous format read as they were.
#include "census/cache/block_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "census/cache/cache.h"
#include "census/cache/json_import.h"
#include "census/utc_time.h"
#include "test_cache.h"
#include "text/shell_quote.h"

namespace {

using census::ModuleResult;
using census::ModuleStamp;
using census::Status;
using census_test::TestCache;
using platform::NativeString;

// A row as a probe would leave it. An ok result ignores `step` and leaves step, reason and detail
// empty, so callers may pass "" or nothing; any other status names its own reason. The limit of 3
// is what the lookups below pass to find(), so a stored time-out is not retried for want of a
// longer limit.
ModuleResult result(const std::string& path, Status status, const std::string& step = "init") {
  ModuleResult r;
  r.path = path;
  r.status = status;
  r.code = status == Status::ok ? 0 : 11;
  r.seconds = 0.5;
  r.limit = 3;
  r.document = status == Status::ok ? R"({"classes":[]})" : "";
  if (status != Status::ok) {
    r.step = step;
    r.reason = statusName(status);
    r.detail = "It failed.";
  }
  r.measured = 1797241200;  // 2026-12-14T09:40:00Z
  return r;
}

NativeString native(const std::string& path) { return platform::fromUtf8(path); }

// Stands for modules unchanged since they were probed: blocked() then lists every row it would
// otherwise check against the disk.
bool anyStamp(const NativeString&, const ModuleStamp&) { return true; }

// Keeps the order of the results, so comparing with a literal list checks the sorting too.
std::vector<std::string> paths(const std::vector<ModuleResult>& results) {
  std::vector<std::string> names;
  for (const ModuleResult& r : results) names.push_back(r.path);
  return names;
}

// Zones as the system might give them, one per moment asked about.
census::ZoneAt zoneCet(std::int64_t) { return {3600, "CET"}; }
// 19800 seconds are 5 h 30 min. With no name to print, the text falls back on the offset: 09:40
// UTC becomes "15:10 UTC+05:30".
census::ZoneAt zoneIndia(std::int64_t) { return {19800, ""}; }
// West of UTC by a part of an hour: the sign is written once, for hours and minutes together, as
// in "UTC-03:30".
census::ZoneAt zoneNewfoundland(std::int64_t) { return {-12600, ""}; }
// A zone name is text from outside like any other: its escape byte must come out as "?", or
// printing a time could drive the terminal.
census::ZoneAt zoneWest(std::int64_t) { return {-3600, "W\x1b[2J"}; }
census::ZoneAt zoneMadeUp(std::int64_t) { return {20 * 3600, "XX"}; }
// Summer time in the moment's own half of the year.
census::ZoneAt zoneBerlin(std::int64_t seconds) {
  // The end is exclusive: at 1729990800 itself the zone is CET again. 1720000000 lies inside and
  // gets two hours, 1735689600 lies after and gets one.
  return seconds >= 1711846800 && seconds < 1729990800 ? census::ZoneAt{7200, "CEST"}
                                                       : census::ZoneAt{3600, "CET"};
}

TEST(UtcTime, ForPeopleInTheZoneOfTheMoment) {
  const struct {
    std::int64_t seconds;
    census::ZoneOf zone;
    const char* text;
  } cases[] = {
      {1797241200, census::utcZone, "2026-12-14 09:40 UTC"},
      {1797241200, zoneCet, "2026-12-14 10:40 CET"},
      {1797241200, zoneIndia, "2026-12-14 15:10 UTC+05:30"},
      {1797241200, zoneNewfoundland, "2026-12-14 06:10 UTC-03:30"},
      // Across midnight, the year and a leap day.
      {1704067140, zoneNewfoundland, "2023-12-31 20:29 UTC-03:30"},
      {1709164800, zoneWest, "2024-02-28 23:00 W?[2J"},
      {1720000000, zoneBerlin, "2024-07-03 11:46 CEST"},
      {1735689600, zoneBerlin, "2025-01-01 01:00 CET"},
      // No zone is 20 hours east, and none takes 1970's first hour before it.
      {1797241200, zoneMadeUp, "2026-12-14 09:40 UTC"},
      {0, zoneWest, "1970-01-01 00:00 UTC"},
  };
  for (const auto& c : cases) {
    // The zone is a function and not a fixed offset, since it is asked about the moment being
    // printed and not about now. An offset that cannot be right drops the zone altogether, so both
    // the clock time and the name are those of UTC.
    EXPECT_EQ(census::shortTimeText(c.seconds, c.zone), c.text) << c.seconds;
  }
}

TEST(UtcTime, WrittenAndReadBack) {
  // Chosen around the leap year rule: 2000 has a 29 February, 2100 has none and goes from 28
  // February to 1 March. The first and last rows are the ends of the range, 1970 and the last
  // second of a four-digit year.
  const struct {
    std::int64_t seconds;
    const char* text;
    const char* shortText;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z", "1970-01-01 00:00 UTC"},
      {951868799, "2000-02-29T23:59:59Z", "2000-02-29 23:59 UTC"},
      {1709210096, "2024-02-29T12:34:56Z", "2024-02-29 12:34 UTC"},
      {1797241200, "2026-12-14T09:40:00Z", "2026-12-14 09:40 UTC"},
      {4107542400, "2100-03-01T00:00:00Z", "2100-03-01 00:00 UTC"},
      {253402300799, "9999-12-31T23:59:59Z", "9999-12-31 23:59 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(census::utcText(c.seconds), c.text);
    // The short form cuts the seconds off and does not round: 23:59:59 stays 23:59, on the same
    // day.
    EXPECT_EQ(census::utcShortText(c.seconds), c.shortText);
    // No case has the value -1, so a reader that returned true without setting the time would be
    // noticed.
    std::int64_t read = -1;
    EXPECT_TRUE(census::utcFromText(c.text, read)) << c.text;
    EXPECT_EQ(read, c.seconds) << c.text;
  }
  // Now is after this was written, and reads back as itself.
  const std::int64_t now = census::utcNow();
  // The bound is less than three days before the fixed time used in this file; a machine whose
  // clock is behind it fails here.
  EXPECT_GT(now, 1797000000);
  std::int64_t read = 0;
  EXPECT_TRUE(census::utcFromText(census::utcText(now), read));
  EXPECT_EQ(read, now);
}

TEST(UtcTime, AnythingElseIsRefused) {
  // One exact form is taken: full length, "T" between date and time, "Z" at the end, digits in
  // every place. The numbers must also name a real moment from 1970 on, so 31 April, 29 February
  // 2100, hour 24 and second 60 are refused and not carried over into the next day or minute.
  for (const char* text : {"", "2026-12-14", "2026-12-14T09:40:00", "2026-12-14T09:40:00+00:00",
                           "2026-12-14 09:40:00Z", "2026-13-01T00:00:00Z", "2026-00-10T00:00:00Z",
                           "2026-02-29T00:00:00Z", "2100-02-29T00:00:00Z", "2026-04-31T00:00:00Z",
                           "2026-12-14T24:00:00Z", "2026-12-14T09:60:00Z", "2026-12-14T09:40:60Z",
                           "1969-12-31T23:59:59Z", "2026-12-1xT09:40:00Z", "+026-12-14T09:40:00Z",
                           "2026-12-14T09:40:00Z "}) {
    std::int64_t seconds = 7;
    EXPECT_FALSE(census::utcFromText(text, seconds)) << text;
  }
}

TEST(ShellQuote, PosixWordsGiveTheExactBytesAndNothingATerminalActsOn) {
  // Plain single quotes serve as long as each character can be shown; a quote inside closes the
  // word, adds \' and opens it again. A control character or a byte that is not UTF-8 switches the
  // whole word to $'...', where quotes and backslashes need a backslash. Valid UTF-8 stays
  // readable, but c2 9b is a control character and is escaped byte by byte. Some inputs are split
  // into two literals because a C++ hex escape would swallow the digits that follow.
  const struct {
    std::string bytes;
    const char* quoted;
  } cases[] = {
      {"/p/a.vst3", "'/p/a.vst3'"},
      {"/p/it's.vst3", "'/p/it'\\''s.vst3'"},
      {"/p/$HOME `x` \"y\" \\z;*.vst3", "'/p/$HOME `x` \"y\" \\z;*.vst3'"},
      {"/p/Ünïcødé 日本.vst3", "'/p/Ünïcødé 日本.vst3'"},
      {"/p/esc\x1b[31mRED.vst3", "$'/p/esc\\x1b[31mRED.vst3'"},
      {"/p/new\nline.vst3", "$'/p/new\\x0aline.vst3'"},
      // A hex digit after an escape stays itself: the escape takes two.
      {"/p/\x01"
       "abc",
       "$'/p/\\x01abc'"},
      {"/p/c1\xc2\x9b"
       "2J.vst3",
       "$'/p/c1\\xc2\\x9b2J.vst3'"},
      {"/p/bad\xff.vst3", "$'/p/bad\\xff.vst3'"},
      {"/p/it's\\\x7f", "$'/p/it\\'s\\\\\\x7f'"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::posixShellQuoted(c.bytes), c.quoted) << c.bytes;
}

TEST(ShellQuote, WindowsWordsAreDoubleQuoted) {
  EXPECT_EQ(text::windowsShellQuoted("C:\\Program Files\\VST3\\it's.vst3"),
            "\"C:\\Program Files\\VST3\\it's.vst3\"");
  // Unlike the POSIX form, this one has no escape for a control character: it becomes "?", so the
  // word no longer spells the file's exact name.
  EXPECT_EQ(text::windowsShellQuoted("C:\\p\\esc\x1b[31m.vst3"), "\"C:\\p\\esc?[31m.vst3\"");
}

// Only what crashed or hung inside the module's own code, and not what the
// retry rules try again on every run.
TEST(BlockList, HoldsCrashesAndHangsOfTheModuleOnly) {
  // Status and step alone would block this one; only the reason keeps it out, since installing the
  // library can mend the module without changing it.
  ModuleResult missingLibrary = result("/m.vst3", Status::crashed, "init");
  missingLibrary.reason = "missing-dependency";
  const struct {
    const char* what;
    ModuleResult result;
    bool blocked;
  } cases[] = {
      {"crashed in a step", result("/a.vst3", Status::crashed, "class 1"), true},
      {"hung in a step", result("/a.vst3", Status::timeout, "init"), true},
      {"crashed before the module", result("/a.vst3", Status::crashed, ""), false},
      {"hung before the module", result("/a.vst3", Status::timeout, ""), false},
      {"a delay-loaded library missing", missingLibrary, false},
      {"load", result("/a.vst3", Status::load), false},
      {"nofactory", result("/a.vst3", Status::nofactory), false},
      {"bad output", result("/a.vst3", Status::badOutput), false},
      {"ok", result("/a.vst3", Status::ok, ""), false},
  };
  // A block needs a crash or time-out together with a step. The load, nofactory and bad output
  // rows carry the step "init" by default, so it is their status that keeps them out.
  for (const auto& c : cases) EXPECT_EQ(census::isBlocked(c.result), c.blocked) << c.what;
}

TEST(BlockList, ListedAndUnblockedByModuleOrFolder) {
  TestCache cache;
  // Each row has a size of its own, 1 to 7, so the filter further down can pick rows by stamp
  // alone.
  cache.store(result("/p/crash.vst3", Status::crashed), {1, 1});
  cache.store(result("/p/sub/hang.vst3", Status::timeout), {2, 2});
  cache.store(result("/p/sub/hang2.vst3", Status::timeout), {3, 3});
  cache.store(result("/p/good.vst3", Status::ok, ""), {4, 4});
  cache.store(result("/p/load.vst3", Status::load), {5, 5});
  cache.store(result("/q/crash.vst3", Status::crashed), {6, 6});
  // A name that is SQL: it only ever reaches the database as a value.
  cache.store(result("/p/x'); DROP TABLE modules; --.vst3", Status::crashed), {7, 7});
  // Sorted by path and not by time of storing: the row with the SQL name was stored last and still
  // comes before /q.
  EXPECT_EQ(paths(cache->blocked("1.0", anyStamp)),
            (std::vector<std::string>{"/p/crash.vst3", "/p/sub/hang.vst3", "/p/sub/hang2.vst3",
                                      "/p/x'); DROP TABLE modules; --.vst3", "/q/crash.vst3"}));
  EXPECT_TRUE(cache->blocked("0.9", anyStamp).empty());  // another version's block list
  // A module changed or removed since is tried again anyway: not listed.
  EXPECT_EQ(paths(cache->blocked("1.0",
                                 [](const NativeString& path, const ModuleStamp& stamp) {
                                   // Drops the first row by its path and the rows of sizes 6 and 7
                                   // by their stamp, which shows that the check is handed both as
                                   // they were stored. The two hangs remain.
                                   return platform::toUtf8(path) != "/p/crash.vst3" &&
                                          stamp.size != 6 && stamp.size != 7;
                                 })),
            (std::vector<std::string>{"/p/sub/hang.vst3", "/p/sub/hang2.vst3"}));

  // Gives the paths that were unblocked. A failure yields a list with one odd word, so that it
  // cannot pass for the empty list of "nothing to unblock".
  const auto unblock = [&](const std::string& path) {
    std::string problem;
    const auto done = cache->unblock(native(path), problem);
    EXPECT_TRUE(done) << problem;
    return done ? paths(*done) : std::vector<std::string>{"failed"};
  };
  EXPECT_TRUE(unblock("/p/good.vst3").empty());  // not blocked: left alone
  EXPECT_TRUE(unblock("/p/load.vst3").empty());
  EXPECT_TRUE(unblock("/nowhere.vst3").empty());
  // A bare prefix comparison would match /p/sub here and release both hangs.
  EXPECT_TRUE(unblock("/p/su").empty());  // a folder by whole names only
  EXPECT_TRUE(unblock("/p/x'").empty());
  EXPECT_EQ(unblock("/p/sub"), (std::vector<std::string>{"/p/sub/hang.vst3", "/p/sub/hang2.vst3"}));
  EXPECT_EQ(unblock("/q/crash.vst3"), (std::vector<std::string>{"/q/crash.vst3"}));
  EXPECT_EQ(unblock("/p/x'); DROP TABLE modules; --.vst3"),
            (std::vector<std::string>{"/p/x'); DROP TABLE modules; --.vst3"}));
  // Unblocked modules are probed again; the others keep their results.
  TestCache next = cache.reopened();
  // The filter above only hid this row from one listing; it was never unblocked, so it is still
  // here.
  EXPECT_EQ(paths(next->blocked("1.0", anyStamp)), (std::vector<std::string>{"/p/crash.vst3"}));
  // Same stamp and limit as when it was stored, so a miss can only mean that the row is gone.
  EXPECT_FALSE(next.find(native("/p/sub/hang.vst3"), {2, 2}, 3));
  EXPECT_TRUE(next.find(native("/p/good.vst3"), {4, 4}, 3));
  EXPECT_TRUE(next.find(native("/p/load.vst3"), {5, 5}, 3));
}

// Format 3 knew no time: its results are read as they were, and say none.
TEST(BlockList, AnOldCacheOrJournalOfEitherFormatIsRead) {
  // A crash in "class 0" with no member for the time, as format 3 wrote it. The signal, not an
  // exit code, tells how the probe ended.
  const std::string entry =
      R"({"size":1,"modified":2,"result":{"path":"/p/crash.vst3","status":"crashed","signal":11,)"
      R"("seconds":1,"limit":3,"step":"class 0","reason":"crashed","detail":"It crashed.",)"
      R"("document":null,"stderr":""}})";
  census::OldEntries entries;
  std::string problem;
  ASSERT_TRUE(census::readOldCache(
      R"({"vstcensusCache":3,"probe":"1.0","modules":[)" + entry + "]}", "1.0", entries, problem))
      << problem;
  ASSERT_EQ(entries.size(), 1u);
  // The size is asserted first because begin() of an empty map must not be dereferenced.
  const ModuleResult& crash = entries.begin()->second.result;
  EXPECT_EQ(crash.measured, 0);
  EXPECT_TRUE(census::isBlocked(crash));

  std::size_t damaged = 0;
  const std::string journalLine =
      census_test::oldEntryLine(result("/p/hang.vst3", Status::timeout), {3, 3});
  // Read into the same map as the cache before it: the journal adds to the entries and returns how
  // many lines it took, here 1.
  EXPECT_EQ(census::readOldJournal(census_test::oldJournalHeader("1.0", 3) + journalLine + "\n",
                                   "1.0", entries, damaged),
            1u);
  // The header says format 3, yet this line carries a time, and it is kept: a missing time is
  // allowed, one that is present is used.
  EXPECT_EQ(entries[platform::pathKey(native("/p/hang.vst3"))].result.measured, 1797241200);
}

TEST(BlockList, WhenMeasuredIsKeptAndADamagedTimeIsADamagedEntry) {
  TestCache cache;
  cache.store(result("/p/crash.vst3", Status::crashed), {1, 1});
  EXPECT_EQ(cache.reopened().find(native("/p/crash.vst3"), {1, 1}, 3)->measured, 1797241200);

  const std::string text = census_test::oldCacheText(
      {census_test::oldEntryLine(result("/p/crash.vst3", Status::crashed), {1, 1})});
  // A wrong type is refused as firmly as wrong text: the bare number is the right moment but no
  // string, and null is not the same as leaving the member out.
  for (const char* bad : {"\"yesterday\"", "1797241200", "null", "\"2026-12-14T09:40:00+01:00\""}) {
    std::string damaged = text;
    const std::string good = "\"2026-12-14T09:40:00Z\"";
    // Should the entry ever spell its time differently, find() would give npos and replace() would
    // throw, so the loop cannot go on with undamaged text.
    damaged.replace(damaged.find(good), good.size(), bad);
    census::OldEntries entries;
    std::string problem;
    EXPECT_FALSE(census::readOldCache(damaged, "1.0", entries, problem)) << bad;
  }
}

TEST(BlockList, TheListingAsATableAndAsJson) {
  ModuleResult crash = result("/p/crash.vst3", Status::crashed, "class 1");
  ModuleResult hang = result("/p/hang\x1b[2J.vst3", Status::timeout);
  // 536870912 bytes: the table shortens them to "512M", the JSON keeps the number.
  hang.memoryLimit = 512 << 20;
  hang.limit = 2.5;
  // Zero means no known time: a "-" in the table, and no member at all in the JSON.
  hang.measured = 0;
  ModuleResult deep = result("/p/deep.vst3", Status::crashed, "class 1: setActive");
  deep.deep.asked = true;
  // Deliberately not in path order: both listings keep the order they are given.
  const std::vector<ModuleResult> blocked = {crash, hang, deep};
  const std::string table =
      census::blockedTable(blocked, "/c/cache", "vstcensus --unblock", census::PathStyle::posix);
  // Under its folder, as the scan's table, each command whole to paste.
  EXPECT_EQ(table,
            "/p:\n"
            "  MODULE         STATUS            SINCE                 LIMIT        REASON\n"
            "  crash.vst3     crashed           2026-12-14 09:40 UTC  3 s          crashed\n"
            "    why: It failed.\n"
            "    to try it again: `vstcensus --unblock '/p/crash.vst3'`\n"
            "  hang?[2J.vst3  timeout           -                     2.5 s, 512M  timeout\n"
            "    why: It failed.\n"
            "    to try it again: `vstcensus --unblock $'/p/hang\\x1b[2J.vst3'`\n"
            "  deep.vst3      crashed (--deep)  2026-12-14 09:40 UTC  3 s          crashed\n"
            "    why: It failed.\n"
            "    to try it again: `vstcensus --unblock '/p/deep.vst3'`\n"
            "3 blocked modules in /c/cache\n");
  // In a narrow terminal: the row on lines of its own, the command too.
  const std::string narrow = census::blockedTable({crash}, "/c/cache", "vstcensus --unblock",
                                                  census::PathStyle::posix, 40, "/p");
  // Width 40 and home folder /p. The heading shortens the folder to "~", but the command keeps the
  // full path, since a shell does not expand "~" inside quotes. With its indent the command takes
  // 43 columns and is still left on one line, so that it can be pasted whole.
  EXPECT_EQ(narrow,
            "~:\n"
            "  crash.vst3\n"
            "    status: crashed\n"
            "    since: 2026-12-14 09:40 UTC\n"
            "    limit: 3 s\n"
            "    reason: crashed\n"
            "    why: It failed.\n"
            "    to try it again:\n"
            "      `vstcensus --unblock '/p/crash.vst3'`\n"
            "1 blocked module in /c/cache\n");
  EXPECT_EQ(census::blockedTable({}, "/c/cache", "vstcensus --unblock", census::PathStyle::posix),
            "no blocked modules in /c/cache\n");

  const census::Json json = census::Json::parse(census::blockedJson(blocked, "/c/cache"));
  EXPECT_EQ(json["cache"], "/c/cache");
  // Asserted, not expected: the lines below index up to 2.
  ASSERT_EQ(json["blocked"].size(), 3u);
  EXPECT_EQ(json["blocked"][0]["measured"], "2026-12-14T09:40:00Z");
  EXPECT_EQ(json["blocked"][0]["step"], "class 1");
  // Absent rather than null or 0, so a reader of the JSON cannot take it for a moment in 1970.
  EXPECT_FALSE(json["blocked"][1].contains("measured"));
  EXPECT_EQ(json["blocked"][1]["path"], "/p/hang\x1b[2J.vst3");  // exact in JSON
  EXPECT_EQ(json["blocked"][1]["memoryLimit"], 512u << 20);
  EXPECT_EQ(json["blocked"][1]["limit"], 2.5);
  EXPECT_EQ(json["blocked"][2]["deep"], true);
  // Likewise written only for a deep scan; a plain one has no member saying false.
  EXPECT_FALSE(json["blocked"][0].contains("deep"));
}

}  // namespace
