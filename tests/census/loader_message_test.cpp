/*
 * Checks how census::readLoaderMessage turns the text of a failed library load into a reason code
 * and a detail sentence. Each test passes a message together with the path of the module being
 * loaded, because the same phrase means something else when it names that module than when it
 * names another library. Reasons are compared whole, while details are only searched for fragments
 * that must appear. A message that cannot be explained has to come back with an empty reason.
 */
#include "census/diagnosis/loader_message.h"

#include <gtest/gtest.h>

namespace {

const std::string kModule = "/plugins/Foo.vst3/Contents/x86_64-linux/Foo.so";

TEST(LoaderMessage, NamesTheLibraryTheSymbolOrTheFile) {
  struct Case {
    std::string message;
    std::string reason;
    std::vector<std::string> words;
  };
  // The path in front of the phrase decides the wording: "undefined symbol" after kModule gives
  // "which Foo.so needs", but after /opt/lib/libbar.so the detail has to name that library and say
  // Foo.so uses it.
  const Case cases[] = {
      {"libfoo.so.1: cannot open shared object file: No such file or directory",
       "missing-dependency",
       {"libfoo.so.1", "Foo.so"}},
      {kModule + ": undefined symbol: vstcensus_fixture_missing_function",
       "unresolved-symbol",
       {"vstcensus_fixture_missing_function", "which Foo.so needs"}},
      {"/opt/lib/libbar.so: undefined symbol: _ZN3bar3bazEv",
       "unresolved-symbol",
       {"_ZN3bar3bazEv", "the library /opt/lib/libbar.so, which Foo.so uses"}},
      {kModule + ": symbol _ZSt4cout version GLIBCXX_3.4.99 not defined in file libstdc++.so.6 "
                 "with link time reference",
       "unresolved-symbol",
       {"_ZSt4cout version GLIBCXX_3.4.99", "libstdc++.so.6", "Foo.so"}},
      {"/lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.99' not found (required by " + kModule +
           ")",
       "missing-dependency",
       {"GLIBC_2.99", "/lib/x86_64-linux-gnu/libc.so.6", "Foo.so"}},
      {kModule + ": wrong ELF class: ELFCLASS32", "wrong-architecture", {"Foo.so", "32-bit"}},
      {"/opt/lib/libold.so: wrong ELF class: ELFCLASS32",
       "wrong-architecture",
       {"/opt/lib/libold.so", "32-bit"}},
      {kModule + ": invalid ELF header", "not-a-module", {"Foo.so", "invalid ELF header"}},
      {kModule + ": file too short", "not-a-module", {"Foo.so", "file too short"}},
      // The module's own long path, reached through an open folder.
      {"/proc/self/fd/3/Foo.so: undefined symbol: x", "unresolved-symbol", {"which Foo.so needs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const census::Diagnosis diagnosis = census::readLoaderMessage(c.message, kModule);
    EXPECT_EQ(diagnosis.reason, c.reason);
    for (const std::string& word : c.words) {
      EXPECT_NE(diagnosis.detail.find(word), std::string::npos) << diagnosis.detail;
    }
  }
}

// A folder named with the loader's own phrases does not change what the
// message says: they are read only after the path the loader was given.
TEST(LoaderMessage, APathHoldingTheLoadersPhrasesIsReadAsAPath) {
  // Two folder names here hold loader phrases, so a plain search would stop inside the path: the
  // first "undefined symbol: " is followed by z/Odd.so, not by the symbol. The /proc/self/fd row
  // keeps only the last folder and the file name, so there this path is not a prefix of the
  // message.
  const std::string odd =
      "/plugins/x: cannot open shared object file/y: undefined symbol: z/Odd.so";
  const struct {
    std::string message;
    std::string reason;
    std::string words;
  } cases[] = {
      {odd + ": undefined symbol: vstcensus_missing", "unresolved-symbol",
       "symbol vstcensus_missing, which Odd.so needs"},
      {"./" + odd + ": undefined symbol: vstcensus_missing", "unresolved-symbol",
       "symbol vstcensus_missing, which Odd.so needs"},
      {"/proc/self/fd/7/y: undefined symbol: z/Odd.so: undefined symbol: vstcensus_missing",
       "unresolved-symbol", "symbol vstcensus_missing, which Odd.so needs"},
      {odd + ": wrong ELF class: ELFCLASS32", "wrong-architecture", "Odd.so is a 32-bit module"},
      {odd + ": cannot open shared object file: No such file or directory", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const census::Diagnosis diagnosis = census::readLoaderMessage(c.message, odd);
    EXPECT_EQ(diagnosis.reason, c.reason);
    // An empty string is found at position 0, so for the last row only the reason is put to the
    // test.
    EXPECT_NE(diagnosis.detail.find(c.words), std::string::npos) << diagnosis.detail;
  }
}

TEST(LoaderMessage, LeavesWhatItCannotExplain) {
  // The std::string wrappers give the list a single element type, without which the loop could not
  // deduce it.
  for (const std::string& message : {
           // The module itself is gone: no library is missing.
           kModule + ": cannot open shared object file: No such file or directory",
           // There but unreadable: not missing.
           std::string("libfoo.so.1: cannot open shared object file: Permission denied"),
           kModule + ": cannot read file data: Is a directory",
           std::string("version `"),
           std::string(": symbol x"),
           std::string(),
       }) {
    SCOPED_TRACE(message);
    EXPECT_EQ(census::readLoaderMessage(message, kModule).reason, "");
  }
}

}  // namespace
