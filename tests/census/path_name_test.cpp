/*
 * Table-driven checks of reducing a path's many spellings to one, and of carrying a file name as
 * UTF-8 text even when it is not valid Unicode. The style is an argument of normalizePath, so one
 * build tests both sets of rules. pathText and nameFromText are tested as a pair: each name goes
 * out to text and has to come back unchanged.
 */
#include "census/path_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using census::normalizePath;
using census::PathStyle;
using census::PathText;

TEST(NormalizePath, OneSpellingOnPosix) {
  // Nothing here creates these paths, so the answers have to follow from the text: in
  // /tmp/x/other/../rel the .. cancels other.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/x/rel", "/tmp/x/rel"},
      {"/tmp/x/./rel", "/tmp/x/rel"},
      {"/tmp/x/rel/", "/tmp/x/rel"},
      {"/tmp/x/rel//", "/tmp/x/rel"},
      {"/tmp//x///rel", "/tmp/x/rel"},
      {"//tmp/x/rel", "/tmp/x/rel"},
      {"/tmp/x/other/../rel", "/tmp/x/rel"},
      {"/tmp/x/rel/.", "/tmp/x/rel"},
      {"/tmp/x/rel/sub/..", "/tmp/x/rel"},
      {"/", "/"},
      {"//", "/"},
      {"/.", "/"},
      {"/..", "/"},  // never above the root
      {"/../../tmp", "/tmp"},
      {"/a/.../b", "/a/.../b"},  // only "." and ".." are special
      {"/a/..b/.c", "/a/..b/.c"},
      {"/a\\b/c", "/a\\b/c"},  // a backslash is part of a name
      {"/x\xff.vst3/", "/x\xff.vst3"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(normalizePath(path, PathStyle::posix), expected) << path;
  }
}

// Written as UTF-16, as Windows gives paths, on either build.
TEST(NormalizePath, OneSpellingOnWindows) {
  // A drive or share root ends in a separator, and .. cannot climb past it. In \\?\c:\x\..\y the
  // prefix goes, the drive letter is raised and x is cancelled, leaving C:\y. The volume name has
  // no drive letter, so it keeps its prefix.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Z:\\tmp\\x\\rel", u"Z:\\tmp\\x\\rel"},
      {u"z:/tmp/x/rel/", u"Z:\\tmp\\x\\rel"},
      {u"Z:\\tmp\\\\x\\.\\y\\..\\rel\\", u"Z:\\tmp\\x\\rel"},
      {u"C:\\", u"C:\\"},  // a drive's root keeps its separator
      {u"C:", u"C:\\"},
      {u"c:\\\\", u"C:\\"},
      {u"C:\\..\\..", u"C:\\"},
      {u"C:\\Program Files\\", u"C:\\Program Files"},
      {u"\\\\?\\C:\\", u"C:\\"},
      {u"\\\\?\\c:\\x\\..\\y", u"C:\\y"},
      {u"\\\\.\\C:\\x", u"C:\\x"},
      {u"\\\\server\\share\\", u"\\\\server\\share\\"},
      {u"\\\\server\\share", u"\\\\server\\share\\"},
      {u"\\\\server\\share\\..\\..", u"\\\\server\\share\\"},
      {u"//server/share/x/", u"\\\\server\\share\\x"},
      {u"\\\\?\\UNC\\server\\share\\x\\", u"\\\\server\\share\\x"},
      {u"\\\\?\\unc\\server\\share", u"\\\\server\\share\\"},
      {u"\\\\?\\Volume{1234}\\x\\..", u"\\\\?\\Volume{1234}\\"},
      {u"C:\\a\\...\\b", u"C:\\a\\...\\b"},
      {u"C:\\Ab\\cD", u"C:\\Ab\\cD"},  // names keep their case
  };
  for (const auto& [path, expected] : cases) {
    // The message narrows each code unit to a char, which is readable only while the cases stay
    // ASCII.
    EXPECT_EQ(normalizePath(path, PathStyle::windows), expected)
        << std::string(path.begin(), path.end());
  }
}

TEST(PathText, ExactNamesAreTextAndOthersCarryTheirBytes) {
  struct Case {
    std::string name;
    PathText text;
  };
  // pathBytes is filled only when the text alone cannot give the name back: /x\xff and /x\xfe read
  // the same, and only 2f78ff against 2f78fe tells them apart. Each bad byte gets its own U+FFFD,
  // hence three for the surrogate.
  const Case cases[] = {
      {"/plain/A.vst3", {"/plain/A.vst3", ""}},
      {"/caf\xc3\xa9.vst3", {"/caf\xc3\xa9.vst3", ""}},
      {"/x\xef\xbf\xbd", {"/x\xef\xbf\xbd", ""}},  // a real U+FFFD is text
      {"/x\xff", {"/x\xef\xbf\xbd", "2f78ff"}},
      {"/x\xfe", {"/x\xef\xbf\xbd", "2f78fe"}},
      {"/\xc3", {"/\xef\xbf\xbd", "2fc3"}},                                      // cut short
      {"/\xed\xa0\x80", {"/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "2feda080"}},  // a surrogate
  };
  for (const Case& c : cases) {
    const PathText text = census::pathText(c.name);
    EXPECT_EQ(text.path, c.text.path) << c.name;
    EXPECT_EQ(text.pathBytes, c.text.pathBytes) << c.name;
    std::string back;
    ASSERT_TRUE(census::nameFromText(text, back)) << c.name;
    EXPECT_EQ(back, c.name);
  }
}

TEST(PathText, Utf16NamesWithLoneSurrogatesCarryTheirCodeUnits) {
  struct Case {
    std::u16string name;
    PathText text;
  };
  // Code units are written low byte first: C, the colon and 0xD800 give 4300, 3a00 and 00d8. Two
  // halves in the wrong order make no pair, so each is replaced.
  const Case cases[] = {
      {u"C:\\A.vst3", {"C:\\A.vst3", ""}},
      {u"C:\\caf\u00e9", {"C:\\caf\xc3\xa9", ""}},
      {u"C:\\\U0001F3B9", {"C:\\\xf0\x9f\x8e\xb9", ""}},  // a pair is one character
      {std::u16string{u'C', u':', 0xD800}, {"C:\xef\xbf\xbd", "43003a0000d8"}},
      {std::u16string{u'C', u':', 0xDC00, u'x'}, {"C:\xef\xbf\xbdx", "43003a0000dc7800"}},
      {std::u16string{u'C', 0xDC00, 0xD800}, {"C\xef\xbf\xbd\xef\xbf\xbd", "430000dc00d8"}},
  };
  for (const Case& c : cases) {
    const PathText text = census::pathText(c.name);
    EXPECT_EQ(text.path, c.text.path) << c.text.path;
    EXPECT_EQ(text.pathBytes, c.text.pathBytes) << c.text.path;
    std::u16string back;
    ASSERT_TRUE(census::nameFromText(text, back)) << c.text.path;
    EXPECT_EQ(back, c.name);
  }
}

TEST(PathText, TextThatNamesNothingIsRefused) {
  // Hex has to make whole units of the name's own type: 43003a is three bytes, enough for a byte
  // name but one and a half UTF-16 units. With no hex given, the path itself has to be valid
  // UTF-8.
  std::string bytes;
  std::u16string units;
  EXPECT_FALSE(census::nameFromText({"/x", "2f7"}, bytes));     // half a byte
  EXPECT_FALSE(census::nameFromText({"/x", "2g"}, bytes));      // not hex
  EXPECT_FALSE(census::nameFromText({"/x\xff", ""}, bytes));    // not UTF-8
  EXPECT_FALSE(census::nameFromText({"C:", "43003a"}, units));  // half a code unit
  EXPECT_FALSE(census::nameFromText({"C:\xff", ""}, units));
}

}  // namespace
