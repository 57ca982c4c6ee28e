#include "census/cache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using census::Cache;
using census::ModuleResult;
using census::ModuleStamp;
using census::Status;

ModuleResult result(const std::string& path, Status status) {
  ModuleResult r;
  r.path = path;
  r.status = status;
  r.code = status == Status::ok ? 0 : 1;
  r.seconds = 0.25;
  r.document = R"({"vendor":"V","classes":[{"name":"N"}]})";
  r.stderrText = "said \"this\"\n";
  return r;
}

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
  cache.store(result("/a.vst3", Status::ok), {100, 1700000000123456789});
  cache.store(crashed, {5, -3});
  cache.store(result("/t.vst3", Status::timeout), {7, 7});

  const Cache next = reloaded(cache);
  const auto a = next.find("/a.vst3", {100, 1700000000123456789});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->cached);
  EXPECT_EQ(a->status, Status::ok);
  EXPECT_EQ(a->code, 0u);
  EXPECT_EQ(a->seconds, 0.25);
  EXPECT_EQ(a->document, result("/a.vst3", Status::ok).document);
  EXPECT_EQ(a->stderrText, "said \"this\"\n");
  const auto c = next.find("/c.vst3", {5, -3});
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->signalled);
  EXPECT_EQ(c->code, 11u);
  EXPECT_TRUE(c->stderrCut);
  ASSERT_TRUE(next.find("/t.vst3", {7, 7}));
  EXPECT_EQ(next.find("/t.vst3", {7, 7})->status, Status::timeout);
  EXPECT_FALSE(next.changed());
}

TEST(Cache, AChangedModuleIsProbedAgainUnlessBlocked) {
  Cache cache("1.0");
  for (Status status : {Status::ok, Status::load, Status::nofactory, Status::factory,
                        Status::badOutput, Status::crashed, Status::timeout}) {
    const std::string path = std::string("/") + census::statusName(status);
    cache.store(result(path, status), {10, 20});
    EXPECT_TRUE(cache.find(path, {10, 20})) << path;
    EXPECT_EQ(cache.find(path, {11, 20}).has_value(), census::isBlocked(status)) << path;
    EXPECT_EQ(cache.find(path, {10, 21}).has_value(), census::isBlocked(status)) << path;
  }
  EXPECT_FALSE(cache.find("/unknown", {10, 20}));
}

TEST(Cache, AnotherProbeVersionKnowsNothing) {
  Cache cache("1.0");
  cache.store(result("/a.vst3", Status::crashed), {1, 1});
  const Cache next = reloaded(cache, "1.1");
  EXPECT_FALSE(next.find("/a.vst3", {1, 1}));
}

TEST(Cache, StoreReplacesAndMarksChanged) {
  Cache cache("1.0");
  EXPECT_FALSE(cache.changed());
  cache.store(result("/a.vst3", Status::crashed), {1, 1});
  cache.store(result("/a.vst3", Status::ok), {2, 2});
  EXPECT_TRUE(cache.changed());
  EXPECT_FALSE(cache.find("/a.vst3", {1, 1}));
  EXPECT_EQ(cache.find("/a.vst3", {2, 2})->status, Status::ok);
}

TEST(Cache, DamagedTextIsRefusedAndLeavesTheCacheEmpty) {
  Cache good("1.0");
  good.store(result("/a.vst3", Status::ok), {1, 1});
  const std::string text = good.text();
  std::string wrongType = text;
  wrongType.replace(wrongType.find("\"size\":1"), 8, "\"size\":\"1\"");
  // A document that is no JSON would break the output it is copied to.
  std::string notJson = text;
  notJson.replace(notJson.find("{\\\"vendor"), 1, "[");
  const std::string cases[] = {
      "",
      "\x00\x01garbage",
      text.substr(0, text.size() / 2),  // cut short
      "[]",
      R"({"modules":[]})",
      R"({"vstcensusCache":2,"probe":"1.0","modules":[]})",
      R"({"vstcensusCache":1,"probe":"1.0","modules":{}})",
      R"({"vstcensusCache":1,"probe":"1.0","modules":[{"size":1}]})",
      R"({"vstcensusCache":1,"probe":"1.0","modules":[{"size":1,"modified":1,"result":{}}]})",
      wrongType,
      notJson,
  };
  for (const std::string& damaged : cases) {
    Cache cache("1.0");
    std::string problem;
    EXPECT_FALSE(cache.load(damaged, problem)) << damaged;
    EXPECT_FALSE(problem.empty());
    EXPECT_FALSE(cache.find("/a.vst3", {1, 1}));
  }
}

}  // namespace
