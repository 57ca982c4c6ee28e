// The Windows path text for file and loader calls: which paths are taken as
// written, the extended-length form, and the name the loader is given.
#include "platform/windows_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WindowsPath, PlainFullPathsAreKeptAsWritten) {
  struct Case {
    std::wstring path;
    bool plain;
  } cases[] = {
      {L"C:\\VST3\\Foo.vst3", true},
      {L"c:/VST3/Foo.vst3", true},
      {L"C:\\", true},
      {L"C:\\Vendor. \\Foo.vst3. ", true},  // names ending in dots or spaces stay as they are
      {L"\\\\server\\share\\Foo.vst3", true},
      {L"C:\\VST3\\..\\Foo.vst3", false},
      {L"C:\\VST3\\.\\Foo.vst3", false},
      {L"C:\\VST3\\..", false},
      {L"C:Foo.vst3", false},  // relative to drive C's current folder
      {L"\\VST3\\Foo.vst3", false},
      {L"Foo.vst3", false},
      {L"", false},
      {L"\\\\?\\C:\\Foo.vst3", false},  // literal already
      {L"\\\\.\\pipe\\x", false},
      {L"\\\\\\server", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::isPlainFullPath(c.path), c.plain)
        << std::string(c.path.begin(), c.path.end());
  }
}

TEST(WindowsPath, BackslashesOnce) {
  EXPECT_EQ(platform::withBackslashes(L"C:/a//b\\/c/"), L"C:\\a\\b\\c\\");
  EXPECT_EQ(platform::withBackslashes(L"//server/share//x"), L"\\\\server\\share\\x");
}

TEST(WindowsPath, ExtendedLengthForm) {
  struct Case {
    std::wstring full, extended;
  } cases[] = {
      {L"C:\\VST3\\Foo.vst3", L"\\\\?\\C:\\VST3\\Foo.vst3"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"\\\\server\\share\\Foo.vst3", L"\\\\?\\UNC\\server\\share\\Foo.vst3"},
      {L"\\\\?\\C:\\Foo.vst3", L"\\\\?\\C:\\Foo.vst3"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"\\\\.\\C:", L"\\\\.\\C:"},
      {L"Foo.vst3", L"Foo.vst3"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::extendedLengthForm(c.full), c.extended)
        << std::string(c.full.begin(), c.full.end());
  }
}

TEST(WindowsPath, LoaderNameLoadsExactlyTheFileNamed) {
  const std::wstring longFolder = L"C:\\" + std::wstring(250, L'x');
  struct Case {
    std::wstring full, loaded;
  } cases[] = {
      {L"C:\\VST3\\Foo.vst3", L"C:\\VST3\\Foo.vst3"},
      // No extension: the dot keeps the loader from appending ".dll".
      {L"C:\\VST3\\Foo.vst3\\Contents\\x86_64-win\\Foo",
       L"C:\\VST3\\Foo.vst3\\Contents\\x86_64-win\\Foo."},
      {L"C:\\My.Plugins\\Foo", L"C:\\My.Plugins\\Foo."},
      // What the ordinary form would trim or cannot hold goes literal.
      {L"C:\\VST3\\Foo.vst3.", L"\\\\?\\C:\\VST3\\Foo.vst3."},
      {L"C:\\VST3\\Foo.vst3 ", L"\\\\?\\C:\\VST3\\Foo.vst3 "},
      {L"\\\\server\\share\\Foo ", L"\\\\?\\UNC\\server\\share\\Foo "},
      {longFolder + L"\\Foo.vst3", L"\\\\?\\" + longFolder + L"\\Foo.vst3"},
      {L"\\\\?\\C:\\Foo", L"\\\\?\\C:\\Foo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::loaderName(c.full), c.loaded) << std::string(c.full.begin(), c.full.end());
  }
}

}  // namespace
