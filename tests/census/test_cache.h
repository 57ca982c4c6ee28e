// A cache database in a file of its own under the test's temporary folder,
// with the calls the tests make of it, and the old JSON forms the import
// reads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "census/cache/cache.h"
#include "platform/files.h"

namespace census_test {

inline std::string freshCacheFile() {
  // Test programs of several builds may share the folder at once.
  static const unsigned run = std::random_device{}();
  static std::atomic<int> count{0};
  const std::string file = ::testing::TempDir() + "vstcensus-cache-" + std::to_string(run) + "-" +
                           std::to_string(count++) + ".db";
  std::string ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    platform::removeFile(platform::fromUtf8(file + suffix), ignored);
  }
  return file;
}

class TestCache {
 public:
  explicit TestCache(std::string version = "1.0", std::string file = freshCacheFile())
      : file_(std::move(file)), probe_{std::move(version), 1, {10, 20}} {
    std::string problem;
    EXPECT_EQ(
        cache_.open(platform::fromUtf8(file_), census::Cache::Access::readWrite, 1000, problem),
        census::Cache::Opened::ok)
        << problem;
  }
  // The same file, as a later run opens it, maybe with another probe.
  TestCache reopened(const std::string& version = "1.0") const { return TestCache(version, file_); }
  TestCache(const TestCache& other) : TestCache(other.probe_.version, other.file_) {}

  void store(const census::ModuleResult& result, const census::ModuleStamp& stamp) {
    std::string problem;
    const auto kind = result.deep.asked ? census::ScanKind::deep : census::ScanKind::plain;
    EXPECT_TRUE(cache_.store(result, stamp, probe_, kind, problem)) << problem;
  }
  std::optional<census::ModuleResult> find(const platform::NativeString& path,
                                           const census::ModuleStamp& stamp, double limit,
                                           std::uint64_t memoryLimit = 0, bool deep = false) {
    return cache_.find(path, stamp, probe_, deep ? census::ScanKind::deep : census::ScanKind::plain,
                       limit, memoryLimit);
  }
  census::Cache& operator*() { return cache_; }
  census::Cache* operator->() { return &cache_; }
  const census::ProbeIdentity& probe() const { return probe_; }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  census::ProbeIdentity probe_;
  census::Cache cache_;
};

// An entry of the old JSON cache and journal, as earlier versions wrote it.
inline std::string oldEntryLine(const census::ModuleResult& result,
                                const census::ModuleStamp& stamp) {
  return "{\"size\":" + std::to_string(stamp.size) +
         ",\"modified\":" + std::to_string(stamp.modified) +
         ",\"result\":" + census::resultJson(result, census::DocumentForm::text, false) + "}";
}

inline std::string oldCacheText(const std::vector<std::string>& lines, int format = 4,
                                const std::string& version = "1.0") {
  std::string text = "{\"vstcensusCache\":" + std::to_string(format) + ",\"probe\":\"" + version +
                     "\",\"modules\":[";
  const char* separator = "\n";
  for (const std::string& line : lines) {
    text += separator + line;
    separator = ",\n";
  }
  return text + "]}\n";
}

inline std::string oldJournalHeader(const std::string& version = "1.0", int format = 4) {
  return "{\"vstcensusJournal\":" + std::to_string(format) + ",\"probe\":\"" + version + "\"}\n";
}

}  // namespace census_test
