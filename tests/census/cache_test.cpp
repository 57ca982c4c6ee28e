#include "census/cache/cache.h"

#include <gtest/gtest.h>

#include <string>

#include "census/cache/journal.h"
#include "census/path_name.h"

namespace {

using census::Cache;
using census::ModuleResult;
using census::ModuleStamp;
using census::Status;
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
  return r;
}

NativeString native(const std::string& path) { return platform::fromUtf8(path); }

// A cache written and read back by another run.
Cache reloaded(const Cache& cache, const std::string& version = "1.0") {
  Cache next(version);
  std::string problem;
  EXPECT_TRUE(next.load(cache.text(), problem)) << problem;
  return next;
}

TEST(Cache, RoundTripKeepsEveryField) {
  Cache cache("1.0");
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

  const Cache next = reloaded(cache);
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
  EXPECT_FALSE(next.changed());
}

// Blocking holds for the module as it was probed: an update may mend it.
TEST(Cache, AChangedModuleIsProbedAgainBlockedOrNot) {
  Cache cache("1.0");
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
  Cache cache("1.0");
  cache.store(result("/t.vst3", Status::timeout, 0.001), {1, 1});
  cache.store(result("/c.vst3", Status::crashed, 0.001), {1, 1});
  cache.store(result("/o.vst3", Status::ok, 0.001), {1, 1});
  const Cache next = reloaded(cache);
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
TEST(Cache, ALoadThatFailedForAnotherFileIsTriedAgain) {
  const struct {
    const char* reason;
    bool kept;
  } cases[] = {
      {"missing-dependency", false}, {"unresolved-symbol", false}, {"wrong-architecture", true},
      {"not-a-module", true},        {"load-failed", true},        {"", true},
  };
  for (const auto& c : cases) {
    Cache cache("1.0");
    ModuleResult failed = result("/l.vst3", Status::load);
    failed.reason = c.reason;
    cache.store(failed, {1, 1});
    EXPECT_EQ(reloaded(cache).find(native("/l.vst3"), {1, 1}, 30).has_value(), c.kept) << c.reason;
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
  Cache cache("1.0");
  std::uint64_t size = 1;
  for (const NativeString& name : names) {
    const census::PathText text = census::pathText(name);
    ModuleResult r = result(text.path, Status::crashed);
    r.pathBytes = text.pathBytes;
    cache.store(r, {size++, 1});
  }
  const Cache next = reloaded(cache);
  size = 1;
  for (const NativeString& name : names) {
    const auto found = next.find(name, {size, 1}, 30);
    ASSERT_TRUE(found) << size;
    EXPECT_EQ(found->pathBytes, census::pathText(name).pathBytes);
    ++size;
  }
  EXPECT_EQ(census::pathText(names[0]).path, census::pathText(names[1]).path);
}

TEST(Cache, StoreReplacesAndMarksChanged) {
  Cache cache("1.0");
  EXPECT_FALSE(cache.changed());
  cache.store(result("/a.vst3", Status::crashed), {1, 1});
  cache.store(result("/a.vst3", Status::ok), {2, 2});
  EXPECT_TRUE(cache.changed());
  EXPECT_FALSE(cache.find(native("/a.vst3"), {1, 1}, 30));
  EXPECT_EQ(cache.find(native("/a.vst3"), {2, 2}, 30)->status, Status::ok);
}

// A cache of an earlier format is no error: its results are not usable.
TEST(Cache, AnotherFormatOrProbeVersionKnowsNothing) {
  Cache cache("1.0");
  cache.store(result("/a.vst3", Status::crashed), {1, 1});
  EXPECT_FALSE(reloaded(cache, "1.1").find(native("/a.vst3"), {1, 1}, 30));

  const std::string formatOne =
      R"({"vstcensusCache":1,"probe":"1.0","modules":[{"size":1,"modified":1,"result":)"
      R"({"path":"/a.vst3","status":"crashed","exit":1,"seconds":1,"document":null,"stderr":""}}]})";
  Cache old("1.0");
  std::string problem;
  EXPECT_TRUE(old.load(formatOne, problem)) << problem;
  EXPECT_FALSE(old.find(native("/a.vst3"), {1, 1}, 30));
}

TEST(Cache, DamagedTextIsRefusedAndLeavesTheCacheEmpty) {
  Cache good("1.0");
  good.store(result("/a.vst3", Status::ok), {1, 1});
  const std::string text = good.text();
  const std::string format = std::to_string(census::kCacheFormat);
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
  };
  for (const std::string& damaged : cases) {
    Cache cache("1.0");
    std::string problem;
    EXPECT_FALSE(cache.load(damaged, problem)) << damaged;
    EXPECT_FALSE(problem.empty());
    EXPECT_FALSE(cache.find(native("/a.vst3"), {1, 1}, 30));
  }
}

// A journal as a killed run leaves it: whole lines, then maybe a cut one.
TEST(Cache, JournalLinesAreTakenOverTheCacheAndACutLastLineIsDropped) {
  Cache writer("1.0");
  const std::string header = census::journalHeader(writer.probeVersion());
  const std::string crashed =
      census::journalEntryLine(result("/a.vst3", Status::crashed), {1, 1}) + "\n";
  const std::string ok = census::journalEntryLine(result("/b.vst3", Status::ok), {2, 2}) + "\n";
  const std::string newer = census::journalEntryLine(result("/a.vst3", Status::ok), {3, 3}) + "\n";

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
      {"another version", census::journalHeader("0.9") + crashed + ok, 0, 0, false},
  };
  for (const Case& c : cases) {
    Cache cache("1.0");
    cache.store(result("/old.vst3", Status::ok), {9, 9});
    std::size_t damaged = 99;
    EXPECT_EQ(cache.merge(c.journal, damaged), c.taken) << c.what;
    EXPECT_EQ(damaged, c.damaged) << c.what;
    EXPECT_TRUE(cache.find(native("/old.vst3"), {9, 9}, 30)) << c.what;
    EXPECT_EQ(cache.find(native("/b.vst3"), {2, 2}, 30).has_value(), c.hasB) << c.what;
    if (c.taken > 0) {
      const auto a = reloaded(cache).find(native("/a.vst3"), {1, 1}, 30);
      ASSERT_TRUE(a) << c.what;
      EXPECT_EQ(a->status, Status::crashed) << c.what;
    }
  }
  // A later line for the same module wins.
  Cache cache("1.0");
  std::size_t damaged = 0;
  EXPECT_EQ(cache.merge(header + crashed + newer, damaged), 2u);
  EXPECT_FALSE(cache.find(native("/a.vst3"), {1, 1}, 30));
  EXPECT_EQ(cache.find(native("/a.vst3"), {3, 3}, 30)->status, Status::ok);
}

}  // namespace
