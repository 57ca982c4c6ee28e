/*
 * Exercises the journal on real files in the temporary folder: open with a prefix, add lines from
 * several threads, close, then read the file back. It also pins down that adding without an open
 * file is harmless and that closing twice, or without a successful open, still reports success.
 */
#include "census/cache/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The path depends on the name alone, so each test needs its own name; removing the folder first
// clears what an aborted run left behind.
fs::path freshFolder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("vstcensus-journal-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lines added from many threads at once arrive whole, after what was there.
TEST(Journal, LinesFromEveryThreadArriveWholeAfterThePrefix) {
  const fs::path folder = freshFolder("threads");
  const fs::path file = folder / "c.json.journal";
  std::ofstream(file, std::ios::binary) << "earlier";  // a line cut short
  census::Journal journal;
  std::string problem;
  // The prefix "\n" ends the cut-off line, so the first added line does not run on from "earlier".
  ASSERT_TRUE(journal.open(file.native(), "\n", problem)) << problem;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&journal, t] {
      for (int i = 0; i < 200; ++i) {
        // Letter, length and number together make each line unique, so a torn or interleaved line
        // matches no expected one.
        journal.add(std::string(100 + i, static_cast<char>('a' + t)) + std::to_string(i));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_TRUE(journal.close());
  EXPECT_TRUE(journal.close());  // again: nothing more to do

  std::istringstream lines(contents(file));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "earlier");
  std::set<std::string> seen;
  while (std::getline(lines, line)) seen.insert(line);
  // 4 threads times 200 lines; a set larger than that would mean fragments or blank lines.
  EXPECT_EQ(seen.size(), 800u);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 200; ++i) {
      const std::string expected =
          std::string(100 + i, static_cast<char>('a' + t)) + std::to_string(i);
      EXPECT_TRUE(seen.count(expected)) << t << " " << i;
    }
  }
  journal.add("after the close");  // goes nowhere
  EXPECT_EQ(contents(file).find("after the close"), std::string::npos);
  fs::remove_all(folder);
}

TEST(Journal, AFolderThatIsNotThereIsAProblem) {
  const fs::path folder = freshFolder("missing");
  census::Journal journal;
  std::string problem;
  EXPECT_FALSE(journal.open((folder / "no" / "c.journal").native(), "", problem));
  EXPECT_FALSE(problem.empty());
  journal.add("lost");
  EXPECT_TRUE(journal.close());
  fs::remove_all(folder);
}

}  // namespace
