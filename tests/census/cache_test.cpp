#include "census/cache/cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "census/cache/block_list.h"
#include "census/cache/json_import.h"
#include "census/path_name.h"
#include "platform/module_files.h"
#include "test_cache.h"

namespace {

using census::ModuleResult;
using census::ModuleStamp;
using census::OldEntries;
using census::Status;
using census_test::TestCache;
using platform::NativeString;

ModuleResult result(const std::string& path, Status status, double limit = 30) {
  ModuleResult r;
  r.path = path;
  r.status = status;
  r.code = status == Status::ok ? 0 : 1;
  r.seconds = 0.25;
  r.limit = limit;
  r.document = R"({"vendor":"V","classes":[{"name":"N"}]})";
  r.stderrText = "said \"this\"\n";
  if (status != Status::ok) r.step = "init";  // in the module's code
  return r;
}

NativeString native(const std::string& path) { return platform::fromUtf8(path); }

// `depth` arrays, one inside the other: a tree that deep is copied and
// written by recursion.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A cache written and read back by another run.
TestCache reloaded(const TestCache& cache, const std::string& version = "1.0") {
  return cache.reopened(version);
}

// Entries of modules that are gone are dropped, but only below the roots
// scanned: a module elsewhere may be on a disk not mounted today.
TEST(Cache, ForgetsModulesGoneFromTheScannedRootsOnly) {
  const std::vector<std::string> paths = {"/p/gone.vst3", "/p/here.vst3", "/p/sub/gone2.vst3",
                                          "/pq/gone.vst3", "/other/gone.vst3"};
  struct Case {
    std::vector<std::string> roots;
    std::vector<std::string> kept;
  } cases[] = {
      {{"/p"}, {"/other/gone.vst3", "/p/here.vst3", "/pq/gone.vst3"}},
      {{"/p/"}, {"/other/gone.vst3", "/p/here.vst3", "/pq/gone.vst3"}},
      {{"/p/sub"}, {"/other/gone.vst3", "/p/gone.vst3", "/p/here.vst3", "/pq/gone.vst3"}},
      {{"/p/gone.vst3"},
       {"/other/gone.vst3", "/p/here.vst3", "/p/sub/gone2.vst3", "/pq/gone.vst3"}},
      {{"/"}, {"/p/here.vst3"}},
      {{}, paths},
      // Roots that overlap name each row once.
      {{"/p", "/p/sub", "/p/gone.vst3"}, {"/other/gone.vst3", "/p/here.vst3", "/pq/gone.vst3"}},
  };
  for (const Case& c : cases) {
    TestCache cache;
    for (const auto& path : paths) cache.store(result(path, Status::ok), {1, 1});
    std::vector<NativeString> roots;
    for (const auto& root : c.roots) roots.push_back(native(root));
    const std::vector<census::PathText> removed =
        cache->forget(roots, [](const NativeString& path) {
          return platform::toUtf8(path).find("gone") != std::string::npos;
        });
    TestCache next = reloaded(cache);
    std::vector<std::string> kept, forgotten;
    for (const auto& path : paths) {
      if (next.find(native(path), {1, 1}, 30)) kept.push_back(path);
    }
    for (const auto& name : removed) forgotten.push_back(name.path);
    std::sort(kept.begin(), kept.end());
    std::sort(forgotten.begin(), forgotten.end());
    auto expected = c.kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected) << (c.roots.empty() ? "" : c.roots[0]);
    // What was forgotten is said, each once: the rows that are no longer kept.
    std::vector<std::string> expectedForgotten, all = paths;
    std::sort(all.begin(), all.end());
    std::set_difference(all.begin(), all.end(), expected.begin(), expected.end(),
                        std::back_inserter(expectedForgotten));
    EXPECT_EQ(forgotten, expectedForgotten) << (c.roots.empty() ? "" : c.roots[0]);
  }
}

// The modules a scan has just found are there: no row of theirs is asked
// whether it is gone, and none is forgotten.
TEST(Cache, TheModulesFoundAreNotAskedWhetherTheyAreGone) {
  TestCache cache;
  for (const char* path : {"/p/a.vst3", "/p/b.vst3", "/p/c.vst3"}) {
    cache.store(result(path, Status::ok), {1, 1});
  }
  std::vector<std::string> asked;
  const std::vector<census::PathText> removed = cache->forget(
      {native("/p")},
      [&](const NativeString& path) {
        asked.push_back(platform::toUtf8(path));
        return true;
      },
      {platform::pathKey(native("/p/a.vst3")), platform::pathKey(native("/p/c.vst3"))});
  EXPECT_EQ(asked, std::vector<std::string>{"/p/b.vst3"});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].path, "/p/b.vst3");
  TestCache next = reloaded(cache);
  EXPECT_TRUE(next.find(native("/p/a.vst3"), {1, 1}, 30));
  EXPECT_FALSE(next.find(native("/p/b.vst3"), {1, 1}, 30));
}

// A cache open for reading only still says which modules are gone, and
// keeps them; the name a row was written under comes back exactly.
TEST(Cache, AReadOnlyCacheNamesTheGoneAndKeepsThem) {
  TestCache cache;
  // A name that is no text: a byte that is not UTF-8, or a lone surrogate.
  const NativeString oddName =
      native("/p/odd") +
      NativeString(1, static_cast<platform::NativeChar>(platform::kWindowsPaths ? 0xD800 : 0xFF)) +
      native(".vst3");
  const census::PathText oddText = census::pathText(oddName);
  ModuleResult odd = result(oddText.path, Status::ok);
  odd.pathBytes = oddText.pathBytes;
  cache.store(odd, {1, 1});
  cache.store(result("/p/gone.vst3", Status::ok), {1, 1});
  census::Cache reader;
  std::string problem;
  ASSERT_EQ(reader.open(native(cache.file()), census::Cache::Access::readOnly, 1000, problem),
            census::Cache::Opened::ok)
      << problem;
  const auto all = [](const NativeString&) { return true; };
  const std::vector<census::PathText> said = reader.forget({native("/p")}, all);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(reader.forget({native("/p")}, all).size(), 2u);  // still there
  NativeString name;
  ASSERT_TRUE(census::nameFromText(said[1].path == "/p/gone.vst3" ? said[0] : said[1], name));
  EXPECT_EQ(name, oddName);
}

// The stamp a row was written with, whatever probe or kind of scan wrote
// it: what the module was when the cache last heard of it.
TEST(Cache, TheStampHeldIsTheRowsWhateverItsProbe) {
  TestCache cache("0.9");
  cache.store(result("/a.vst3", Status::crashed), {100, -5});
  TestCache next = cache.reopened("1.0");
  const auto held = next->stampHeld(native("/a.vst3"));
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, (ModuleStamp{100, -5}));
  EXPECT_FALSE(next->stampHeld(native("/b.vst3")));
  EXPECT_FALSE(next->stampHeld(native("/a.vst3/x")));
}

// A lookup that finds a row gives the same stamp as stampHeld, whether or
// not the row serves the run; one that finds none gives none.
TEST(Cache, AFindTellsTheStampHeldFromTheSameLookup) {
  TestCache cache;
  cache.store(result("/ok.vst3", Status::ok), {100, 7});
  cache.store(result("/hung.vst3", Status::timeout), {5, 5});  // limit 30 in result()
  TestCache other("0.9", cache.file());
  other.store(result("/other.vst3", Status::ok), {1, 1});
  TestCache next = cache.reopened();
  struct Case {
    const char* path;
    ModuleStamp now;
    double limit;
    bool found;
  } cases[] = {
      {"/ok.vst3", {100, 7}, 30, true},     {"/ok.vst3", {101, 7}, 30, false},  // changed since
      {"/hung.vst3", {5, 5}, 60, false},     // a longer limit tries it again
      {"/other.vst3", {1, 1}, 30, false},    // another probe's row
      {"/missing.vst3", {1, 1}, 30, false},  // no row
  };
  for (const Case& c : cases) {
    std::optional<ModuleStamp> held = ModuleStamp{9, 9};  // set by the lookup either way
    const auto found =
        next->find(native(c.path), c.now, next.probe(), census::ScanKind::plain, c.limit, 0, &held);
    EXPECT_EQ(found.has_value(), c.found) << c.path;
    EXPECT_EQ(held, next->stampHeld(native(c.path))) << c.path;
  }
}

TEST(Cache, RoundTripKeepsEveryField) {
  TestCache cache;
  ModuleResult crashed = result("/c.vst3", Status::crashed);
  crashed.signalled = true;
  crashed.code = 11;
  crashed.stderrCut = true;
  crashed.step = "class 2";
  crashed.reason = "crashed";
  crashed.detail = "The probe ended abnormally.";
  cache.store(result("/a.vst3", Status::ok), {100, 1700000000123456789});
  cache.store(crashed, {5, -3});
  cache.store(result("/t.vst3", Status::timeout, 2.5), {7, 7});

  TestCache next = reloaded(cache);
  const auto a = next.find(native("/a.vst3"), {100, 1700000000123456789}, 30);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->cached);
  EXPECT_EQ(a->status, Status::ok);
  EXPECT_EQ(a->code, 0u);
  EXPECT_EQ(a->seconds, 0.25);
  EXPECT_EQ(a->limit, 30);
  EXPECT_EQ(a->document, result("/a.vst3", Status::ok).document);
  EXPECT_EQ(a->stderrText, "said \"this\"\n");
  const auto c = next.find(native("/c.vst3"), {5, -3}, 30);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->signalled);
  EXPECT_EQ(c->code, 11u);
  EXPECT_TRUE(c->stderrCut);
  EXPECT_EQ(c->step, "class 2");
  EXPECT_EQ(c->reason, "crashed");
  EXPECT_EQ(c->detail, "The probe ended abnormally.");
  EXPECT_TRUE(a->reason.empty() && a->step.empty());
  const auto t = next.find(native("/t.vst3"), {7, 7}, 1);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->status, Status::timeout);
  EXPECT_EQ(t->limit, 2.5);
}

// Blocking holds for the module as it was probed: an update may mend it.
TEST(Cache, AChangedModuleIsProbedAgainBlockedOrNot) {
  TestCache cache;
  for (Status status : {Status::ok, Status::load, Status::nofactory, Status::factory,
                        Status::badOutput, Status::crashed, Status::timeout}) {
    const std::string path = std::string("/") + census::statusName(status);
    cache.store(result(path, status), {10, 20});
    EXPECT_TRUE(cache.find(native(path), {10, 20}, 30)) << path;
    EXPECT_FALSE(cache.find(native(path), {11, 20}, 30)) << path;
    EXPECT_FALSE(cache.find(native(path), {10, 21}, 30)) << path;
  }
  EXPECT_FALSE(cache.find(native("/unknown"), {10, 20}, 30));
}

TEST(Cache, ATimeOutIsTriedAgainOnlyUnderALongerLimit) {
  TestCache cache;
  cache.store(result("/t.vst3", Status::timeout, 0.001), {1, 1});
  cache.store(result("/c.vst3", Status::crashed, 0.001), {1, 1});
  cache.store(result("/o.vst3", Status::ok, 0.001), {1, 1});
  TestCache next = reloaded(cache);
  EXPECT_TRUE(next.find(native("/t.vst3"), {1, 1}, 0.001));
  EXPECT_TRUE(next.find(native("/t.vst3"), {1, 1}, 0.0005));
  EXPECT_FALSE(next.find(native("/t.vst3"), {1, 1}, 30));
  // Only a time-out can be a matter of time.
  EXPECT_TRUE(next.find(native("/c.vst3"), {1, 1}, 30));
  EXPECT_TRUE(next.find(native("/o.vst3"), {1, 1}, 30));
}

// Names that are no text: each has an entry of its own that is found again,
// and none takes the result of a name that displays the same.
// Installing a missing library mends a module without changing it.
TEST(Cache, AFailureForAnotherFileIsTriedAgain) {
  const struct {
    const char* reason;
    bool kept;
  } cases[] = {
      {"missing-dependency", false}, {"unresolved-symbol", false}, {"wrong-architecture", true},
      {"not-a-module", true},        {"load-failed", true},        {"", true},
  };
  // A delay-loaded library is wanted only once the module runs: that end is a crash.
  for (const Status status : {Status::load, Status::crashed}) {
    for (const auto& c : cases) {
      TestCache cache;
      ModuleResult failed = result("/l.vst3", status);
      failed.reason = c.reason;
      cache.store(failed, {1, 1});
      EXPECT_EQ(reloaded(cache).find(native("/l.vst3"), {1, 1}, 30).has_value(), c.kept)
          << c.reason;
    }
  }
}

// What the machine caused says nothing lasting about the module: status,
// step and code decide whether an unchanged module's result comes back.
TEST(Cache, WhatTheMachineCausedIsProbedAgain) {
  const bool windows = platform::kNativeImage.pe;
  const struct {
    const char* what;
    Status status;
    const char* step;
    bool signalled;
    std::uint32_t code;    // the probe's exit status
    const char* document;  // for a load: its error document
    const char* stderrText;
    bool taken;
  } cases[] = {
      // Loads the Windows loader refused for the machine's sake; elsewhere
      // the same numbers are errno values of the module's file.
      {"access denied", Status::load, "load", false, 1, R"({"error":"load","code":5})", "",
       !windows},
      {"sharing", Status::load, "load", false, 1, R"({"error":"load","code":32})", "", !windows},
      {"virus", Status::load, "load", false, 1, R"({"error":"load","code":225})", "", !windows},
      {"virus removed", Status::load, "load", false, 1, R"({"error":"load","code":226})", "",
       !windows},
      {"DllMain said no", Status::load, "load", false, 1, R"({"error":"load","code":1114})", "",
       !windows},
      {"commit limit", Status::load, "load", false, 1, R"({"error":"load","code":1455})", "",
       !windows},
      {"policy", Status::load, "load", false, 1, R"({"error":"load","code":1260})", "", !windows},
      {"code integrity", Status::load, "load", false, 1, R"({"error":"load","code":4551})", "",
       !windows},
      {"bad image", Status::load, "load", false, 1, R"({"error":"load","code":193})", "", true},
      {"with a message", Status::load, "load", false, 1,
       R"({"error":"load","code":5,"message":"x"})", "", !windows},
      // A probe the system ended before the module's code ran, and after. One
      // that told no step never reached the module, whatever ended it.
      {"desktop heap, no step", Status::crashed, "", false, 0xC0000142, "", "", false},
      {"desktop heap, loading", Status::crashed, "load", false, 0xC0000142, "", "", !windows},
      {"commit limit, loading", Status::crashed, "load", false, 0xC000012D, "", "", !windows},
      {"desktop heap, in init", Status::crashed, "init", false, 0xC0000142, "", "", true},
      {"access violation", Status::crashed, "load", false, 0xC0000005, "", "", true},
      {"signal of that number", Status::crashed, "", true, 0xC0000142, "", "", false},
      {"signal in init", Status::crashed, "init", true, 11, "", "", true},
      // Time-outs: a window waiting for a person is tried next run.
      {"waiting for a person", Status::timeout, "init", false, 0, "",
       "vstcensus: at the time limit the probe had windows open, waiting for a person: \"A\"\n",
       false},
      {"hung", Status::timeout, "init", false, 0, "", "", true},
      {"hung while loading", Status::timeout, "load", false, 0, "", "", true},
      {"ok", Status::ok, "", false, 0, "", "", true},
  };
  for (const auto& c : cases) {
    TestCache cache;
    ModuleResult stored = result("/m.vst3", c.status);
    stored.step = c.step;
    stored.signalled = c.signalled;
    stored.code = c.code;
    if (c.status != Status::ok) stored.document = c.document;
    stored.stderrText = c.stderrText;
    cache.store(stored, {1, 1});
    EXPECT_EQ(reloaded(cache).find(native("/m.vst3"), {1, 1}, 30).has_value(), c.taken) << c.what;
  }
}

TEST(Cache, NamesThatAreNotTextHitTheirOwnEntries) {
  // "/x?.v" with a byte that is not UTF-8, or a lone surrogate, in exact form.
  const auto exact = [](const char* bytes, const char* units) {
    NativeString name;
    EXPECT_TRUE(census::nameFromText({"", platform::kWindowsPaths ? units : bytes}, name));
    return name;
  };
  const NativeString names[] = {
      exact("2f78ff2e76", "2f00780000d82e007600"), exact("2f78fe2e76", "2f00780000dc2e007600"),
      native("/x\xEF\xBF\xBD.v"),  // U+FFFD itself
  };
  TestCache cache;
  std::uint64_t size = 1;
  for (const NativeString& name : names) {
    const census::PathText text = census::pathText(name);
    ModuleResult r = result(text.path, Status::crashed);
    r.pathBytes = text.pathBytes;
    cache.store(r, {size++, 1});
  }
  TestCache next = reloaded(cache);
  size = 1;
  for (const NativeString& name : names) {
    const auto found = next.find(name, {size, 1}, 30);
    ASSERT_TRUE(found) << size;
    EXPECT_EQ(found->pathBytes, census::pathText(name).pathBytes);
    ++size;
  }
  EXPECT_EQ(census::pathText(names[0]).path, census::pathText(names[1]).path);
}

TEST(Cache, StoreReplaces) {
  TestCache cache;
  cache.store(result("/a.vst3", Status::crashed), {1, 1});
  cache.store(result("/a.vst3", Status::ok), {2, 2});
  EXPECT_FALSE(cache.find(native("/a.vst3"), {1, 1}, 30));
  EXPECT_EQ(cache.find(native("/a.vst3"), {2, 2}, 30)->status, Status::ok);
}

// A row of another probe is not this probe's word: another version, or
// another program of the same version (--probe naming a script), probes
// again.
TEST(Cache, ARowOfAnotherProbeKnowsNothing) {
  TestCache cache;
  cache.store(result("/a.vst3", Status::crashed), {1, 1});
  EXPECT_FALSE(reloaded(cache, "1.1").find(native("/a.vst3"), {1, 1}, 30));
  const census::ProbeIdentity same = cache.probe();
  census::ProbeIdentity others[] = {same, same, same};
  others[0].format = 2;
  others[1].file.size += 1;
  others[2].file.modified += 1;
  for (const census::ProbeIdentity& other : others) {
    EXPECT_FALSE(cache->find(native("/a.vst3"), {1, 1}, other, census::ScanKind::plain, 30, 0));
  }
  EXPECT_TRUE(cache->find(native("/a.vst3"), {1, 1}, same, census::ScanKind::plain, 30, 0));
}

// A deep run takes only deep rows; a plain run takes either.
TEST(Cache, WhichKindOfScanServesWhichRun) {
  using census::ScanKind;
  const struct {
    ScanKind stored, run;
    bool serves;
  } cases[] = {
      {ScanKind::plain, ScanKind::plain, true},
      {ScanKind::deep, ScanKind::plain, true},
      {ScanKind::plain, ScanKind::deep, false},
      {ScanKind::deep, ScanKind::deep, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(census::servesRun(c.stored, c.run), c.serves)
        << census::scanKindName(c.stored) << " for " << census::scanKindName(c.run);
    TestCache cache;
    std::string problem;
    ASSERT_TRUE(
        cache->store(result("/a.vst3", Status::ok), {1, 1}, cache.probe(), c.stored, problem))
        << problem;
    EXPECT_EQ(cache->find(native("/a.vst3"), {1, 1}, cache.probe(), c.run, 30, 0).has_value(),
              c.serves);
  }
}

// A plain scan's block holds under --deep where the module broke before its
// factory was walked, which every scan does first; later, or not blocked,
// a deep run probes it again.
TEST(Cache, ABlockBeforeTheFactoryWalkHoldsForADeepRun) {
  using census::ScanKind;
  const struct {
    Status status;
    const char* step;
    bool servesDeep;
  } cases[] = {
      {Status::crashed, "load", true},     {Status::timeout, "load", true},
      {Status::crashed, "init", true},     {Status::timeout, "factory", true},
      {Status::crashed, "info", false},    {Status::crashed, "class 0", false},
      {Status::timeout, "release", false}, {Status::crashed, "", false},  // before the module
      {Status::load, "load", false},       {Status::ok, "", false},
  };
  for (const auto& c : cases) {
    TestCache cache;
    ModuleResult stored = result("/a.vst3", c.status);
    stored.step = c.step;
    if (c.status == Status::crashed) {
      stored.signalled = true;
      stored.code = 11;
    }
    std::string problem;
    ASSERT_TRUE(cache->store(stored, {1, 1}, cache.probe(), ScanKind::plain, problem)) << problem;
    const auto found = cache->find(native("/a.vst3"), {1, 1}, cache.probe(), ScanKind::deep, 30, 0);
    EXPECT_EQ(found.has_value(), c.servesDeep) << census::statusName(c.status) << " " << c.step;
    if (found) {
      EXPECT_TRUE(census::isBlocked(*found)) << c.step;
    }
  }
}

// An old cache of an earlier format is no error: its results are not usable.
TEST(OldCache, AnotherFormatOrProbeVersionGivesNothing) {
  const std::string line = census_test::oldEntryLine(result("/a.vst3", Status::crashed), {1, 1});
  const struct {
    int format;
    const char* version;
    std::size_t entries;
  } cases[] = {{4, "1.0", 1}, {3, "1.0", 1}, {1, "1.0", 0}, {5, "1.0", 0}, {4, "1.1", 0}};
  for (const auto& c : cases) {
    OldEntries entries;
    std::string problem;
    EXPECT_TRUE(census::readOldCache(census_test::oldCacheText({line}, c.format, c.version), "1.0",
                                     entries, problem))
        << problem;
    EXPECT_EQ(entries.size(), c.entries) << c.format << " " << c.version;
  }
}

TEST(OldCache, DamagedTextIsRefusedAndGivesNothing) {
  const std::string text =
      census_test::oldCacheText({census_test::oldEntryLine(result("/a.vst3", Status::ok), {1, 1})});
  const std::string format = "4";
  const auto damage = [&](const std::string& from, const std::string& to) {
    std::string damaged = text;
    damaged.replace(damaged.find(from), from.size(), to);
    return damaged;
  };
  const std::string cases[] = {
      "",
      "\x00\x01garbage",
      text.substr(0, text.size() / 2),  // cut short
      "[]",
      R"({"modules":[]})",
      R"({"vstcensusCache":"2","probe":"1.0","modules":[]})",
      R"({"vstcensusCache":)" + format + R"(,"probe":"1.0","modules":{}})",
      R"({"vstcensusCache":)" + format + R"(,"probe":"1.0","modules":[{"size":1}]})",
      R"({"vstcensusCache":)" + format +
          R"(,"probe":"1.0","modules":[{"size":1,"modified":1,"result":{}}]})",
      damage("\"size\":1", "\"size\":\"1\""),
      // A document that is no JSON would break the output it is copied to.
      damage("{\\\"vendor", "[\\\"vendor"),
      damage("}]}\"", "}]}\\u0000junk\""),
      damage("\"limit\":30", "\"limit\":\"30\""),
      damage("\"path\":\"/a.vst3\"", "\"path\":\"/a.vst3\",\"pathBytes\":\"2f6\""),
      damage("\"path\":\"/a.vst3\"", "\"path\":\"/a.vst3\",\"pathBytes\":\"zz\""),
      // Nested past what any cache of ours holds, in a member or in the
      // document, which would be passed on to the output as it is.
      R"({"vstcensusCache":)" + nested(100000) + R"(,"probe":"1.0","modules":[]})",
      damage("\"size\":1", "\"size\":1,\"extra\":" + nested(100000)),
      damage("{\\\"vendor\\\":\\\"V\\\"", "{\\\"vendor\\\":\\\"V\\\",\\\"x\\\":" + nested(65)),
  };
  for (const std::string& damaged : cases) {
    OldEntries entries;
    std::string problem;
    EXPECT_FALSE(census::readOldCache(damaged, "1.0", entries, problem)) << damaged;
    EXPECT_FALSE(problem.empty());
    EXPECT_TRUE(entries.empty());
  }
}

// A journal as a killed run leaves it: whole lines, then maybe a cut one.
TEST(OldCache, JournalLinesAreTakenOverTheCacheAndACutLastLineIsDropped) {
  const std::string header = census_test::oldJournalHeader();
  const std::string crashed =
      census_test::oldEntryLine(result("/a.vst3", Status::crashed), {1, 1}) + "\n";
  const std::string ok = census_test::oldEntryLine(result("/b.vst3", Status::ok), {2, 2}) + "\n";
  const std::string newer = census_test::oldEntryLine(result("/a.vst3", Status::ok), {3, 3}) + "\n";
  const std::string keyA = platform::pathKey(native("/a.vst3"));
  const std::string keyB = platform::pathKey(native("/b.vst3"));
  struct Case {
    const char* what;
    std::string journal;
    std::size_t taken, damaged;
    bool hasB;
  };
  const Case cases[] = {
      {"whole", header + crashed + ok, 2, 0, true},
      {"cut last line", header + crashed + ok.substr(0, ok.size() / 2), 1, 0, false},
      {"cut line end", header + crashed + ok.substr(0, ok.size() - 1), 2, 0, true},
      {"zeros at the end", header + crashed + std::string(40, '\0'), 1, 0, false},
      {"damaged inside", header + crashed + "{garbage\n" + ok, 2, 1, true},
      {"header only", header, 0, 0, false},
      {"empty", "", 0, 0, false},
      {"another version", census_test::oldJournalHeader("0.9") + crashed + ok, 0, 0, false},
      {"format 3", census_test::oldJournalHeader("1.0", 3) + crashed + ok, 2, 0, true},
      {"format 5", census_test::oldJournalHeader("1.0", 5) + crashed + ok, 0, 0, false},
      // Deep nesting is foreign or damage, never a crash.
      {"deep header",
       R"({"vstcensusJournal":)" + nested(1000000) + R"(,"probe":"1.0"})" + "\n" + crashed + ok, 0,
       0, false},
      {"deep probe", R"({"vstcensusJournal":4,"probe":)" + nested(100000) + "}\n" + crashed + ok, 0,
       0, false},
      {"deep line", header + crashed + "{\"size\":" + nested(100000) + "}\n" + ok, 2, 1, true},
      {"binary line", header + crashed + std::string("\xff\xfe\x01{[\"\n") + ok, 2, 1, true},
  };
  for (const Case& c : cases) {
    OldEntries entries;
    entries[platform::pathKey(native("/old.vst3"))].result = result("/old.vst3", Status::ok);
    std::size_t damaged = 99;
    EXPECT_EQ(census::readOldJournal(c.journal, "1.0", entries, damaged), c.taken) << c.what;
    EXPECT_EQ(damaged, c.damaged) << c.what;
    EXPECT_EQ(entries.size(), 1 + c.taken) << c.what;
    EXPECT_EQ(entries.count(keyB), c.hasB ? 1u : 0u) << c.what;
    if (c.taken > 0) {
      EXPECT_EQ(entries[keyA].result.status, Status::crashed) << c.what;
    }
  }
  // A later line for the same module wins.
  OldEntries entries;
  std::size_t damaged = 0;
  EXPECT_EQ(census::readOldJournal(header + crashed + newer, "1.0", entries, damaged), 2u);
  EXPECT_EQ(entries[keyA].result.status, Status::ok);
  EXPECT_EQ(entries[keyA].stamp, (ModuleStamp{3, 3}));
}

// What the machine caused is no fault of the module's: a probe that ended
// before it reached the module is tried again whatever its status; a failure
// under a memory limit is tried again under a larger one or none, as a
// time-out is under a longer time limit.
TEST(Cache, WhatTheMachineCausedNeverBlocks) {
  const std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    Status status;
    const char* step;
    std::uint64_t storedUnder, askedUnder;  // memory limits, 0: none
    bool found;
  };
  const Case cases[] = {
      {"crash in the module", Status::crashed, "init", 0, 0, true},
      {"crash before the module", Status::crashed, "", 0, 0, false},
      {"time-out before the module", Status::timeout, "", 0, 0, false},
      {"load failure names no step", Status::load, "", 0, 0, true},
      {"bad output names no step", Status::badOutput, "", 0, 0, true},
      {"crash under a limit, same limit", Status::crashed, "init", 64 * kMiB, 64 * kMiB, true},
      {"crash under a limit, smaller limit", Status::crashed, "init", 64 * kMiB, 32 * kMiB, true},
      {"crash under a limit, larger limit", Status::crashed, "init", 64 * kMiB, 65 * kMiB, false},
      {"crash under a limit, none now", Status::crashed, "init", 64 * kMiB, 0, false},
      {"load under a limit, none now", Status::load, "load", 64 * kMiB, 0, false},
      {"time-out under a limit, none now", Status::timeout, "init", 64 * kMiB, 0, false},
      {"ok under a limit, none now", Status::ok, "", 64 * kMiB, 0, true},
      {"crash with no limit, a limit now", Status::crashed, "init", 0, 64 * kMiB, true},
  };
  for (const Case& c : cases) {
    TestCache cache;
    ModuleResult stored = result("/m.vst3", c.status);
    stored.step = c.step;
    stored.memoryLimit = c.storedUnder;
    cache.store(stored, {1, 1});
    // Read back as a later run reads it.
    const auto found = reloaded(cache).find(native("/m.vst3"), {1, 1}, 30, c.askedUnder);
    EXPECT_EQ(found.has_value(), c.found) << c.what;
    if (found) {
      EXPECT_EQ(found->memoryLimit, c.storedUnder) << c.what;
    }
  }
}

// The bound is on what a report of ours could be, not below it.
TEST(Cache, ADocumentNestedToTheBoundIsKept) {
  TestCache cache;
  ModuleResult deep = result("/a.vst3", Status::ok);
  deep.document = R"({"vendor":"V","classes":[],"x":)" + nested(63) + "}";
  cache.store(deep, {1, 1});
  EXPECT_EQ(reloaded(cache).find(native("/a.vst3"), {1, 1}, 30)->document, deep.document);
}

}  // namespace
