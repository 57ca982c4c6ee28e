/*
 * Pins the exact text of the report: quoted fields, class ids, whole plugin documents and error
 * documents. Expected strings are spelled out to the last character, so a changed key order,
 * escape or separator fails here. Documents are built in a fixed order: start with the vendor, an
 * optional reservation, the classes, then finish, which returns the text. One test also passes a
 * callback that adds up the advised sizes in a global, which is reset before each builder.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using report::IdLayout;
using report::quoteField;

// The capacity is kept apart from the field's own length, so a case can hold more bytes than
// quoteField is allowed to read.
struct QuoteCase {
  const char* label;
  std::string field;  // may hold zero bytes
  std::size_t capacity;
  std::string quoted;
};

TEST(QuoteField, MapsEveryByteClass) {
  const QuoteCase cases[] = {
      {"empty", std::string(8, '\0'), 8, "\"\""},
      {"plain", std::string("abc\0\0", 5), 5, "\"abc\""},
      {"quote then backslash", std::string("\"\\\0", 3), 3, "\"\\\"\\\\\""},
      {"tab, line feed, 0x01, 0x1F", std::string("\t\n\x01\x1f\0", 5), 5,
       "\"\\u0009\\u000a\\u0001\\u001f\""},
      {"space, slash, 0x7F copied", std::string(" /\x7f\0", 4), 4, "\" /\x7f\""},
      {"high bytes copied as they are", std::string("\xc3\xa9\x80\xff\0", 5), 5,
       "\"\xc3\xa9\x80\xff\""},
      {"no zero byte: exactly capacity", std::string("abcdefgh"), 4, "\"abcd\""},
      {"bytes after the zero never appear", std::string("ab\0cd", 5), 5, "\"ab\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteField(c.field.data(), c.capacity), c.quoted) << c.label;
  }
}

TEST(QuoteField, FullCapacityFieldStopsAtItsEdge) {
  // A 64-byte field with no zero byte, directly followed by a neighbour: reading even one byte
  // past the capacity would bring the A of AFTER into the result.
  char record[64 + 8];
  std::memset(record, 'n', 64);
  std::memcpy(record + 64, "AFTER\0\0\0", 8);
  EXPECT_EQ(quoteField(record, 64), "\"" + std::string(64, 'n') + "\"");
}

// 0x0007B650 0xF24B4C0B 0xA464EDB9 0xF00B2ABB in each layout.
const unsigned char kComId[16] = {0x50, 0xB6, 0x07, 0x00, 0x4B, 0xF2, 0x0B, 0x4C,
                                  0xA4, 0x64, 0xED, 0xB9, 0xF0, 0x0B, 0x2A, 0xBB};
// Here the bytes stand in printing order. The com layout above reverses the first four (50 B6 07
// 00 prints 0007B650) and swaps each of the next two pairs (4B F2 0B 4C prints F24B4C0B); the last
// eight are the same in both.
const unsigned char kNonComId[16] = {0x00, 0x07, 0xB6, 0x50, 0xF2, 0x4B, 0x4C, 0x0B,
                                     0xA4, 0x64, 0xED, 0xB9, 0xF0, 0x0B, 0x2A, 0xBB};

TEST(FormatClassId, PrintsTheFourWordsInEitherLayout) {
  EXPECT_EQ(report::formatClassId(kComId, IdLayout::com), "0007B650F24B4C0BA464EDB9F00B2ABB");
  EXPECT_EQ(report::formatClassId(kNonComId, IdLayout::nonCom), "0007B650F24B4C0BA464EDB9F00B2ABB");
}

TEST(FormatClassId, ZeroAndAllOnes) {
  const unsigned char zero[16] = {};
  unsigned char ones[16];
  std::memset(ones, 0xFF, sizeof ones);
  // Equal bytes read the same in any order, so both layouts must agree. Zeros check that leading
  // digits are kept, and 0xFF that a byte prints as exactly two digits.
  for (IdLayout layout : {IdLayout::com, IdLayout::nonCom}) {
    EXPECT_EQ(report::formatClassId(zero, layout), std::string(32, '0'));
    EXPECT_EQ(report::formatClassId(ones, layout), std::string(32, 'F'));
  }
}

// A record field of the given capacity holding `text`, zero-filled after it.
template <std::size_t N>
struct Field {
  // strncpy fills the rest with zeros, but a text of N or more characters is cut and leaves no
  // terminator.
  explicit Field(const char* text) { std::strncpy(bytes, text, N); }
  char bytes[N] = {};
};

TEST(ReportBuilder, DocumentGrammar) {
  const unsigned char id[16] = {};
  Field<64> vendor("Acme");
  Field<32> category("Audio Module Class");
  Field<64> name("Gain");
  Field<128> sub("Fx|Dynamics");
  Field<64> classVendor("Acme Labs");
  Field<64> version("1.0.0");
  const std::string zeros(32, '0');
  const std::string basic =
      "{\"cid\":\"" + zeros + "\",\"category\":\"Audio Module Class\",\"name\":\"Gain\"}";
  // An extended entry begins with the same three keys as a basic one and adds three more. Its
  // vendor differs from the factory's, so mixing up the two would show.
  const std::string extended = "{\"cid\":\"" + zeros +
                               "\",\"category\":\"Audio Module Class\",\"name\":\"Gain\","
                               "\"sub\":\"Fx|Dynamics\",\"vendor\":\"Acme Labs\","
                               "\"version\":\"1.0.0\"}";

  // The pairs show that a comma stands only between entries and that identical classes are both
  // kept.
  struct Case {
    const char* label;
    int entries;
    bool extendedEntries;
    std::string classes;
  } cases[] = {
      {"no classes", 0, false, ""},
      {"one basic", 1, false, basic},
      {"two basic", 2, false, basic + "," + basic},
      {"one extended", 1, true, extended},
      {"two extended", 2, true, extended + "," + extended},
  };
  for (const auto& c : cases) {
    report::ReportBuilder builder(IdLayout::com);
    builder.start(vendor.bytes);
    for (int i = 0; i < c.entries; ++i) {
      if (c.extendedEntries) {
        builder.addExtendedClass(id, category.bytes, name.bytes, sub.bytes, classVendor.bytes,
                                 version.bytes);
      } else {
        builder.addBasicClass(id, category.bytes, name.bytes);
      }
    }
    EXPECT_EQ(builder.finish(), "{\"vendor\":\"Acme\",\"classes\":[" + c.classes + "]}") << c.label;
  }
}

TEST(ReportBuilder, ClassIdFollowsTheLayout) {
  Field<64> empty64("");
  Field<32> empty32("");
  report::ReportBuilder builder(IdLayout::nonCom);
  builder.start(empty64.bytes);
  // Empty fields still print their keys, with "" as the value, and the layout given to the
  // constructor decides how the id is read.
  builder.addBasicClass(kNonComId, empty32.bytes, empty64.bytes);
  EXPECT_EQ(builder.finish(),
            "{\"vendor\":\"\",\"classes\":[{\"cid\":\"0007B650F24B4C0BA464EDB9F00B2ABB\","
            "\"category\":\"\",\"name\":\"\"}]}");
}

// The reservation is sized from a count the module gives: a count that lies,
// in either direction, must change nothing in the document.
std::size_t advisedBytes = 0;
// Adds rather than overwrites, so a reservation advised in several calls is judged by its total.
void noteAdvice(void*, std::size_t size) { advisedBytes += size; }

TEST(ReportBuilder, ReservationFromAnyCountLeavesTheDocumentAlone) {
  Field<64> vendor("V");
  Field<32> category("C");
  Field<64> name("N");
  const unsigned char id[16] = {};
  const std::string expected = "{\"vendor\":\"V\",\"classes\":[{\"cid\":\"" + std::string(32, '0') +
                               "\",\"category\":\"C\",\"name\":\"N\"}]}";
  // One class is added whatever the count says, so the expected document is the same for all six
  // counts.
  for (std::int32_t count : {INT32_MIN, -1, 0, 1, 1000, INT32_MAX}) {
    advisedBytes = 0;
    report::ReportBuilder builder(IdLayout::com, noteAdvice);
    builder.start(vendor.bytes);
    builder.reserveEntries(count, report::ReportBuilder::EntryKind::basic);
    builder.addBasicClass(id, category.bytes, name.bytes);
    EXPECT_EQ(builder.finish(), expected) << count;
    if (count > 0) {
      EXPECT_GT(advisedBytes, 0u) << count;
      // The limit is 1,610,612,736 bytes. Without a cap, INT32_MAX entries would pass it even at
      // one byte each.
      EXPECT_LT(advisedBytes, std::size_t{3} << 29) << "the reservation is capped";
    } else {
      // A negative count must be turned away while still signed; converted to std::size_t it would
      // become a huge size.
      EXPECT_EQ(advisedBytes, 0u) << count;
    }
  }
}

TEST(ErrorDocuments, ExactText) {
  EXPECT_EQ(report::usageErrorDocument(), "{\"error\":\"usage\"}\n");
  EXPECT_EQ(report::nofactoryErrorDocument(), "{\"error\":\"nofactory\"}\n");
  EXPECT_EQ(report::factoryErrorDocument(), "{\"error\":\"factory\"}\n");
  EXPECT_EQ(report::loadErrorDocument(126), "{\"error\":\"load\",\"code\":126}\n");
  // The largest 32-bit code must print unsigned; as a signed number it would come out as -1.
  EXPECT_EQ(report::loadErrorDocument(4294967295u), "{\"error\":\"load\",\"code\":4294967295}\n");
  // The message key appears only when a message is given, and a code of 0 is still printed. The
  // line feed inside the message is escaped, while the one ending the document is raw.
  EXPECT_EQ(report::loadErrorDocument(0, "bad \"elf\"\n"),
            "{\"error\":\"load\",\"code\":0,\"message\":\"bad \\\"elf\\\"\\u000a\"}\n");
}

}  // namespace
