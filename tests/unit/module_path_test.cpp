/*
 * Checks how a plug-in path becomes the path of the binary to load. A directory is treated as a
 * bundle: trailing separators go, then the platform's inner folder and the bundle's own name are
 * appended. A file or an unknown path comes back unchanged. One template serves both platforms,
 * told apart by a BundleLayout.
 */
#include "scan/module_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using scan::PathKind;

// In order: the accepted separators, the inner folder, the ending taken off the bundle's name and
// the ending put on the binary's.
const scan::BundleLayout<wchar_t> kWindows = {L"\\/", L"\\Contents\\x86_64-win\\", L"", L""};
const scan::BundleLayout<char> kLinux = {"/", "/Contents/x86_64-linux/", ".vst3", ".so"};

TEST(BundleRule, Windows) {
  struct Case {
    std::wstring path;
    PathKind kind;
    std::wstring loaded;
  } cases[] = {
      {L"C:\\VST3\\Foo.vst3", PathKind::directory,
       L"C:\\VST3\\Foo.vst3\\Contents\\x86_64-win\\Foo.vst3"},
      {L"C:/VST3/Foo.vst3", PathKind::directory,
       L"C:/VST3/Foo.vst3\\Contents\\x86_64-win\\Foo.vst3"},
      {L"C:\\VST3/Foo.vst3", PathKind::directory,
       L"C:\\VST3/Foo.vst3\\Contents\\x86_64-win\\Foo.vst3"},
      {L"Foo.vst3", PathKind::directory, L"Foo.vst3\\Contents\\x86_64-win\\Foo.vst3"},
      {L"C:\\VST3\\Foo.vst3\\", PathKind::directory,
       L"C:\\VST3\\Foo.vst3\\Contents\\x86_64-win\\Foo.vst3"},
      {L"C:\\VST3\\Foo.vst3\\/\\", PathKind::directory,
       L"C:\\VST3\\Foo.vst3\\Contents\\x86_64-win\\Foo.vst3"},
      {L"Bar", PathKind::directory, L"Bar\\Contents\\x86_64-win\\Bar"},
      {L"C:\\VST3\\Foo.vst3", PathKind::file, L"C:\\VST3\\Foo.vst3"},
      {L"C:\\VST3\\Foo.vst3\\", PathKind::unknown, L"C:\\VST3\\Foo.vst3\\"},
      {L"no such thing", PathKind::unknown, L"no such thing"},
  };
  // Separators inside the path stay as given, even when mixed; only those at the end are dropped,
  // and only for a directory.
  for (const auto& c : cases) {
    EXPECT_EQ(scan::resolveModulePath(c.path, c.kind, kWindows), c.loaded);
  }
}

TEST(BundleRule, Linux) {
  struct Case {
    std::string path;
    PathKind kind;
    std::string loaded;
  } cases[] = {
      {"/usr/lib/vst3/ZamComp.vst3", PathKind::directory,
       "/usr/lib/vst3/ZamComp.vst3/Contents/x86_64-linux/ZamComp.so"},
      {"/usr/lib/vst3/ZamComp.vst3//", PathKind::directory,
       "/usr/lib/vst3/ZamComp.vst3/Contents/x86_64-linux/ZamComp.so"},
      {"ZamComp.vst3", PathKind::directory, "ZamComp.vst3/Contents/x86_64-linux/ZamComp.so"},
      {"plain", PathKind::directory, "plain/Contents/x86_64-linux/plain.so"},
      {"odd\\name.vst3", PathKind::directory, "odd\\name.vst3/Contents/x86_64-linux/odd\\name.so"},
      {"/", PathKind::directory, "//Contents/x86_64-linux/.so"},
      {"lib/Foo.so", PathKind::file, "lib/Foo.so"},
      {"missing.vst3/", PathKind::unknown, "missing.vst3/"},
  };
  // A backslash is part of the name here, and a name without .vst3 simply gains .so.
  for (const auto& c : cases) {
    EXPECT_EQ(scan::resolveModulePath(c.path, c.kind, kLinux), c.loaded) << c.path;
  }
}

}  // namespace
