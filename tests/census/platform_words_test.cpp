/*
 * Checks the words that explain a plug-in which cannot load here: readable names for platform
 * folders, advice when it was built for another system, and advice when a library is missing. The
 * names are compared whole, the advice only by its start or by a phrase in it, so the rest can be
 * reworded freely.
 */
#include "census/diagnosis/platform_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PlatformWords, FoldersAsTheSystemsTheyAreFor) {
  // A folder that names no system gives an empty string, and an unlisted processor such as riscv64
  // still gets a general form.
  const std::pair<const char*, const char*> cases[] = {
      {"x86_64-win", "64-bit Windows"},
      {"x86-win", "32-bit Windows"},
      {"arm64ec-win", "Windows on ARM (ARM64EC)"},
      {"MacOS", "macOS"},
      {"x86_64-linux", "64-bit Linux"},
      {"aarch64-linux", "64-bit ARM Linux"},
      {"riscv64-linux", "Linux on riscv64"},
      {"Resources", ""},
      {"Info.plist", ""},
      {"", ""},
  };
  for (const auto& [folder, words] : cases) EXPECT_EQ(census::platformWords(folder), words);
}

// A Windows build decides the advice even when listed after another: MacOS with x86-win gives the
// Windows text on Linux.
TEST(PlatformWords, AdviceForAPlugInBuiltForAnotherSystem) {
  const struct {
    std::vector<std::string> held;
    const char* own;
    const char* start;  // of the advice; "" for none
  } cases[] = {
      {{"x86_64-win"},
       "x86_64-linux",
       "A Windows plug-in runs on Linux only inside a Windows host"},
      {{"MacOS", "x86-win"}, "aarch64-linux", "A Windows plug-in runs on Linux"},
      {{"MacOS"}, "x86_64-linux", "Its maker may offer a build for 64-bit Linux."},
      {{"x86_64-linux"}, "x86_64-win", "Its maker may offer a build for 64-bit Windows."},
      {{}, "x86_64-linux", ""},
  };
  for (const auto& test : cases) {
    const std::string advice = census::otherSystemAdvice(test.held, test.own);
    EXPECT_EQ(advice.substr(0, std::string(test.start).size()), test.start) << advice;
    // An empty start matches any advice in the check above, so emptiness needs its own check.
    if (*test.start == '\0') {
      EXPECT_EQ(advice, "");
    }
  }
}

// The library's name is the module's: a command shown with it stays one
// search, whatever the name holds.
TEST(PlatformWords, AdviceForAMissingLibrary) {
  // The last case puts backticks and a quote in the name: inside single quotes the shell leaves
  // backticks alone, and the quote must become '\'' or it would end the argument early.
  const struct {
    const char* library;
    bool windows;
    const char* words;
  } cases[] = {
      {"MSVCP140.dll", true, "Microsoft Visual C++ Redistributable"},
      {"vcruntime140_1.dll", true, "Microsoft Visual C++ Redistributable"},
      {"d3dx9_43.dll", true, "DirectX End-User Runtime"},
      {"licence.dll", true, "It is not part of Windows"},
      {"libjack.so.0", false, "`apt-file search 'libjack.so.0'`"},
      {"lib`rm -rf ~`'.so", false, "`apt-file search 'lib`rm -rf ~`'\\''.so'`"},
  };
  for (const auto& test : cases) {
    const std::string advice = census::missingLibraryAdvice(test.library, test.windows);
    EXPECT_NE(advice.find(test.words), std::string::npos) << advice;
  }
}

}  // namespace
