// Hex digits and UTF-8, as the probe's report, class IDs, exact path names
// and the census's JSON readers use them.
#include <gtest/gtest.h>

#include <string>

#include "text/hex.h"
#include "text/utf8.h"

namespace {

TEST(Hex, RoundTripsAndRefusesWhatIsNoHex) {
  const std::string everyByte = [] {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
  }();
  std::string back;
  ASSERT_TRUE(text::hexDecode(text::hexEncode(everyByte, text::kHexLower), back));
  EXPECT_EQ(back, everyByte);
  ASSERT_TRUE(text::hexDecode(text::hexEncode(everyByte, text::kHexUpper), back));
  EXPECT_EQ(back, everyByte);

  EXPECT_EQ(text::hexEncode(std::string("\x00\x0f\xf0\xff", 4), text::kHexUpper), "000FF0FF");
  EXPECT_EQ(text::hexEncode(std::string("\x00\x0f\xf0\xff", 4), text::kHexLower), "000ff0ff");
  EXPECT_EQ(text::hexEncode("", text::kHexLower), "");

  struct Case {
    const char* hex;
    bool valid;
    std::string bytes;
  } cases[] = {
      {"", true, ""},     {"aB", true, "\xab"}, {"0a0A", true, "\x0a\x0a"},
      {"abc", false, ""},  // odd count
      {"0g", false, ""},  {"g0", false, ""},    {"0x", false, ""},
      {" 0", false, ""},  {"/0", false, ""},  // the characters just below and above each range
      {":0", false, ""},  {"@0", false, ""},    {"G0", false, ""},
      {"`0", false, ""},
  };
  for (const Case& c : cases) {
    std::string bytes = "left over";
    EXPECT_EQ(text::hexDecode(c.hex, bytes), c.valid) << c.hex;
    if (c.valid) {
      EXPECT_EQ(bytes, c.bytes) << c.hex;
    }
  }
}

TEST(Utf8, SequenceLengthsAtEveryBoundary) {
  struct Case {
    std::string bytes;
    std::size_t length;
    char32_t point;  // when well formed
  } cases[] = {
      {"", 0, 0},
      {"A", 1, U'A'},
      {std::string(1, '\0'), 1, 0},
      {"\x7f", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\x80", 0, 0},              // a lone continuation byte
      {"\xC0\x80", 0, 0},          // overlong
      {"\xC1\xBF", 0, 0},          // overlong
      {"\xE0\x9F\xBF", 0, 0},      // overlong
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xC3", 0, 0},  // cut short
      {"\xE2\x82", 0, 0},
      {"\xC3\x41", 0, 0},  // a continuation byte missing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::utf8SequenceLength(c.bytes), c.length) << testing::PrintToString(c.bytes);
    if (c.length == 0) continue;
    EXPECT_EQ(text::decodeUtf8(c.bytes, c.length), c.point);
    std::string encoded;
    text::appendUtf8(encoded, c.point);
    EXPECT_EQ(encoded, c.bytes);
  }
}

TEST(Utf8, RepairReplacesOnlyIllFormedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                                  // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::repairUtf8(in), out);
}

TEST(Utf8, Utf16BothWays) {
  struct Case {
    std::u16string units;
    bool exact;
    std::string utf8;
  } cases[] = {
      {u"", true, ""},
      {u"ab\u00e9\u20ac", true, "ab\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F3B9", true, "\xF0\x9F\x8E\xB9"},               // a surrogate pair
      {std::u16string(1, 0xD83C), false, "\xEF\xBF\xBD"},      // a high surrogate alone, at the end
      {std::u16string{0xDF39, u'x'}, false, "\xEF\xBF\xBDx"},  // a low one first
      {std::u16string{0xD83C, u'x'}, false, "\xEF\xBF\xBDx"},  // a high one not followed by a low
      {std::u16string(1, u'\0'), true, std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    std::string utf8 = "kept:";
    EXPECT_EQ(text::utf16ToUtf8(c.units, utf8), c.exact);
    EXPECT_EQ(utf8, "kept:" + c.utf8) << "appended, not replaced";
    if (c.exact) {
      EXPECT_EQ(text::utf8ToUtf16(c.utf8), c.units);
    }
  }
  // Cut short at the end: the conversion stops instead of reading past it.
  EXPECT_EQ(text::utf8ToUtf16("a\xE2\x82"), u"a");
}

}  // namespace
