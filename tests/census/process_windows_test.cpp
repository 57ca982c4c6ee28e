// Children on Windows: what they inherit, how their pipes end, how their
// standard error is read, and their memory limit.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/children.h"
#include "platform/files.h"

namespace {

using End = platform::ChildRun::End;

platform::ChildRun runHelper(const std::string& command, platform::ChildLimits limits = {}) {
  return platform::runChild(platform::siblingProgram("census_test_child"),
                            platform::fromUtf8(command), limits);
}

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// An inheritable handle of the census (here a pipe's write end) is not passed
// to a probe: once the census closes its own, the pipe has no writer left.
TEST(RunChildOnWindows, InheritsOnlyItsOwnHandles) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &inheritable, 0));
  auto child = std::async(std::launch::async, [] { return runHelper("sleep", {6}); });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // started and running
  CloseHandle(write);
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr))
      << "the child holds the census's pipe";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(read);
  EXPECT_EQ(child.get().end, End::timedOut);
}

// A process outside the job (here the census itself) holds the probe's pipe
// open after the probe ended: the census waits for the pipe's end a bounded
// time, not for ever.
TEST(RunChildOnWindows, APipeHeldOutsideTheJobCannotHoldTheCensus) {
  auto child = std::async(std::launch::async, [] { return runHelper("lend-stdout"); });
  ASSERT_EQ(child.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "still waiting for the pipe's end";
  const auto run = child.get();
  EXPECT_EQ(run.end, End::exited);
  EXPECT_EQ(run.code, 0u);
  EXPECT_EQ(run.out, "lent");
  // The probe's own time: not the bounded wait for a pipe held elsewhere.
  EXPECT_LT(run.seconds, 1);
}

// The child's time ends with it: the bounded wait for a pipe that something
// else holds (two seconds) is the census's, not the module's.
TEST(RunChildOnWindows, SecondsEndWithTheChild) {
  const auto started = std::chrono::steady_clock::now();
  const auto run = runHelper("lend-stdout");
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(run.end, End::exited);
  EXPECT_GT(elapsed - run.seconds, 1.5) << "seconds " << run.seconds << " of " << elapsed;
  const auto stopped = runHelper("sleep", {1});
  EXPECT_EQ(stopped.end, End::timedOut);
  // Its own time, up to the kill: not the census's waits after it (a busy
  // machine stretches the kill itself, so the bound is loose).
  EXPECT_GE(stopped.seconds, 1.0);
  EXPECT_LT(stopped.seconds, 10.0);
}

// Wine delivers no zero-byte read for a zero-byte write, so only Windows
// shows this one.
TEST(RunChildOnWindows, AnEmptyWriteIsNotTheEndOfThePipe) {
  const auto run = runHelper("empty-write");
  EXPECT_EQ(run.end, End::exited);
  EXPECT_EQ(run.out, "after");
}

// Windows programs write in the ANSI code page unless told otherwise.
TEST(RunChildOnWindows, StandardErrorInTheAnsiCodePageIsDecoded) {
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8 here";
  const std::string ansi = "caf\xE9";
  wchar_t wide[16];
  const int length =
      MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide, 16);
  const auto run = runHelper("ansi-err");
  EXPECT_EQ(run.end, End::exited);
  EXPECT_EQ(run.err, platform::toUtf8(std::wstring(wide, static_cast<std::size_t>(length))));
  // UTF-8 is taken as it is, also when the cap cuts a character in two.
  EXPECT_EQ(runHelper("err-utf8:3").err, "\xC3\xA9\xC3\xA9\xC3\xA9");
  const auto cut = runHelper("err-utf8:100", {30, 5});
  EXPECT_TRUE(cut.errCut);
  EXPECT_EQ(cut.err, "\xC3\xA9\xC3\xA9\xC3");
}

TEST(RunChildOnWindows, MemoryLimitEndsTheChildAndSaysSo) {
  if (underWine()) GTEST_SKIP() << "Wine does not enforce a job's memory limit";
  const auto hog = runHelper("hog:512", {30, 1024, 128u << 20});
  EXPECT_EQ(hog.end, End::exited);
  EXPECT_NE(hog.code, 0u);
  EXPECT_TRUE(hog.outOfMemory);
  const auto modest = runHelper("hog:16", {30, 1024, 128u << 20});
  EXPECT_EQ(modest.code, 0u);
  EXPECT_FALSE(modest.outOfMemory);
}

}  // namespace

namespace {

// The standard folders come from the system, even where the environment
// variables that usually name them are unset.
TEST(StandardFoldersOnWindows, FromTheSystemNotTheEnvironment) {
  for (const wchar_t* name : {L"CommonProgramFiles", L"LOCALAPPDATA", L"ProgramFiles"}) {
    SetEnvironmentVariableW(name, nullptr);
  }
  const auto folders = platform::standardModuleFolders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(platform::toUtf8(folders[0]).substr(1), ":\\Program Files\\Common Files\\VST3");
  const std::string user = platform::toUtf8(folders[1]);
  EXPECT_NE(user.find("\\Programs\\Common\\VST3"), std::string::npos) << user;
}

}  // namespace
