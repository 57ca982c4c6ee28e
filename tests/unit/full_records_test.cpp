// The full report: the factory's whole record, and each class from the best
// record the factory answers for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scan/deep/vst3_instance.h"
#include "scan/interrogate.h"

namespace {

using report::IdLayout;
using scan::Id;

// A factory with every record: which interfaces it answers for, and which
// classes it refuses a Unicode record, are set per case. Notes each call.
class RecordFactory : public vst3::IPluginFactory3 {
 public:
  bool offers2 = true;
  bool offers3 = true;
  // Indexes of the classes for which getClassInfoUnicode fails, even though the interface itself
  // is offered.
  std::vector<std::int32_t> unicodeRefused;
  std::vector<std::string> calls;

  vst3::tresult queryInterface(const unsigned char* iid, void** object) override {
    // Both IDs are built in the COM layout, so the tests must interrogate this factory with
    // IdLayout::com.
    const Id id2 =
        scan::makeInterfaceId(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB, IdLayout::com);
    const Id id3 =
        scan::makeInterfaceId(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931, IdLayout::com);
    const bool is2 = std::memcmp(iid, id2.data(), 16) == 0;
    const bool is3 = std::memcmp(iid, id3.data(), 16) == 0;
    // Noted before the answer is chosen, so a refused query shows in the list too.
    calls.push_back(is2 ? "query 2" : is3 ? "query 3" : "query other");
    *object = (is2 && offers2) || (is3 && offers3) ? this : nullptr;
    return *object ? vst3::kResultOk : -1;
  }
  std::uint32_t addRef() override { return 2; }
  std::uint32_t release() override {
    calls.push_back("release");
    return 1;
  }
  vst3::tresult getFactoryInfo(vst3::PFactoryInfo* info) override {
    std::strcpy(info->vendor, "V");
    // The quotes in the address must come out escaped, as kFactoryMembers expects.
    std::strcpy(info->url, "https://v.example/\"x\"");
    std::strcpy(info->email, "a@v.example");
    // Written as a subtraction because 2147483648 does not fit a 32-bit int.
    info->flags = -2147483647 - 1;  // the sign bit: flags are a signed 32-bit number
    return vst3::kResultOk;
  }
  std::int32_t countClasses() override { return 2; }
  vst3::tresult getClassInfo(std::int32_t index, vst3::PClassInfo* info) override {
    calls.push_back("getClassInfo " + std::to_string(index));
    info->cardinality = 5;
    std::strcpy(info->category, "Audio Module Class");
    std::strcpy(info->name, "Basic");
    return vst3::kResultOk;
  }
  vst3::tresult createInstance(const char*, const char*, void**) override { return -1; }
  vst3::tresult getClassInfo2(std::int32_t index, vst3::PClassInfo2* info) override {
    calls.push_back("getClassInfo2 " + std::to_string(index));
    // The largest signed value here and all bits set in classFlags check the two number formats:
    // the report must show 2147483647 and 4294967295, not -1.
    info->cardinality = 0x7FFFFFFF;
    std::strcpy(info->category, "Audio Module Class");
    // The lone byte E4 is not valid UTF-8. The expected text carries it unchanged, whereas the
    // Unicode record's name is converted.
    std::strcpy(info->name, "8-bit \xe4");
    info->classFlags = 0xFFFFFFFF;
    std::strcpy(info->subCategories, "Fx|Delay");
    std::strcpy(info->vendor, "V8");
    std::strcpy(info->version, "1.0");
    std::strcpy(info->sdkVersion, "VST 3.6");
    return vst3::kResultOk;
  }
  vst3::tresult getClassInfoUnicode(std::int32_t index, vst3::PClassInfoW* info) override {
    calls.push_back("getClassInfoUnicode " + std::to_string(index));
    for (std::int32_t refused : unicodeRefused) {
      if (refused == index) return -1;
    }
    info->cardinality = 1;
    std::strcpy(info->category, "Audio Module Class");
    // The last character lies above U+FFFF and takes two units here, D83C DF9B, but must become
    // the four bytes F0 9F 8E 9B in the report. The copied size includes the closing zero.
    const char16_t name[] = u"Wide \u00e4 \U0001F39B";
    std::memcpy(info->name, name, sizeof name);
    info->classFlags = 2;
    std::strcpy(info->subCategories, "Instrument");
    std::memcpy(info->vendor, u"V16", sizeof u"V16");
    // A lone high surrogate, then text: the surrogate becomes U+FFFD.
    const char16_t version[] = {u'2', 0xD800, u'x', 0};
    std::memcpy(info->version, version, sizeof version);
    // No zero unit at all: the field ends at its capacity.
    for (char16_t& unit : info->sdkVersion) unit = u's';
    return vst3::kResultOk;
  }
  vst3::tresult setHostContext(vst3::FUnknown*) override { return -1; }
};

// Leaves the object and its class list open; the class entries and a final "]}" complete the
// document.
const char kFactoryMembers[] =
    "{\"vendor\":\"V\",\"url\":\"https://v.example/\\\"x\\\"\",\"email\":\"a@v.example\","
    "\"flags\":-2147483648,\"classes\":[";
// EF BF BD is U+FFFD in UTF-8, standing where the lone surrogate was, and the 64 letters are the
// unterminated field at its full length. The sub-categories appear twice, as the raw field and as
// a list.
const std::string kUnicodeClass =
    "\"name\":\"Wide \xc3\xa4 \xf0\x9f\x8e\x9b\",\"sub\":\"Instrument\",\"vendor\":\"V16\","
    "\"version\":\"2\xef\xbf\xbdx\",\"subCategories\":[\"Instrument\"],\"classFlags\":2,"
    "\"sdkVersion\":\"" +
    std::string(64, 's') + "\",\"cardinality\":1,\"record\":\"unicode\"}";
const char kExtendedClass[] =
    "\"name\":\"8-bit \xe4\",\"sub\":\"Fx|Delay\",\"vendor\":\"V8\",\"version\":\"1.0\","
    "\"subCategories\":[\"Fx\",\"Delay\"],\"classFlags\":4294967295,\"sdkVersion\":\"VST 3.6\","
    "\"cardinality\":2147483647,\"record\":\"extended\"}";
// The basic record's cardinality of 5 is left out, so it must not turn up in the report.
const char kBasicClass[] = "\"name\":\"Basic\",\"record\":\"basic\"}";

// Puts the comma before each entry but the first. Both classes share one ID text because
// RecordFactory writes no class ID.
std::string classEntry(int index, const std::string& rest) {
  return std::string(index > 0 ? "," : "") + "{\"cid\":\"00000000000000000000000000000000\"," +
         "\"category\":\"Audio Module Class\"," + rest;
}

// Each row sets what the factory offers and gives the expected document, the exact order of calls
// and the sub-categories. In the second row class 1 is first asked for its Unicode record,
// refuses, and is then read through getClassInfo2, while class 0 keeps its Unicode record.
TEST(FullRecords, EachClassFromTheBestRecordAnswered) {
  struct Case {
    const char* label;
    bool offers2, offers3;
    std::vector<std::int32_t> unicodeRefused;
    std::string class0, class1;
    std::vector<std::string> calls;
    std::vector<std::string> subCategories;  // the audio classes', as the deep scan gets them
  } cases[] = {
      {"Unicode records for both",
       true,
       true,
       {},
       kUnicodeClass,
       kUnicodeClass,
       {"query 2", "query 3", "getClassInfoUnicode 0", "getClassInfoUnicode 1"},
       {"Instrument", "Instrument"}},
      {"a class refused its Unicode record keeps its version-2 one",
       true,
       true,
       {1},
       kUnicodeClass,
       kExtendedClass,
       {"query 2", "query 3", "getClassInfoUnicode 0", "getClassInfoUnicode 1", "getClassInfo2 1"},
       {"Instrument", "Fx|Delay"}},
      {"no Unicode records",
       true,
       false,
       {},
       kExtendedClass,
       kExtendedClass,
       {"query 2", "query 3", "getClassInfo2 0", "getClassInfo2 1"},
       {"Fx|Delay", "Fx|Delay"}},
      {"basic records only",
       false,
       false,
       {},
       kBasicClass,
       kBasicClass,
       {"query 2", "query 3", "getClassInfo 0", "getClassInfo 1"},
       {"", ""}},
  };
  for (const Case& c : cases) {
    // A new factory for each row, so calls from one case cannot leak into the next.
    RecordFactory factory;
    factory.offers2 = c.offers2;
    factory.offers3 = c.offers3;
    factory.unicodeRefused = c.unicodeRefused;
    const scan::Interrogation result =
        scan::interrogateFactory(&factory, IdLayout::com, nullptr, nullptr, true, true);
    EXPECT_EQ(result.document,
              kFactoryMembers + classEntry(0, c.class0) + classEntry(1, c.class1) + "]}")
        << c.label;
    // No "release" is expected in any row: the interfaces stay held after the interrogation, and
    // giving them back is left to scan::releaseFactory.
    EXPECT_EQ(factory.calls, c.calls) << c.label;
    EXPECT_EQ(result.factory3 != nullptr, c.offers3) << c.label;
    // Collected from the audio classes, not from the document, so this checks the raw field with
    // its separators. A basic record has no such field, hence the empty strings in the last row.
    std::vector<std::string> subCategories;
    for (const scan::AudioClass& audio : result.audioClasses) {
      subCategories.push_back(audio.subCategories);
    }
    EXPECT_EQ(subCategories, c.subCategories) << c.label;
  }
}

// The probe run by hand asks for nothing more: no question about the
// Unicode records, and the plain document.
TEST(FullRecords, ThePlainReportNeverAsksForThem) {
  // Both newer interfaces are offered by default, so a missing "query 3" means it was not asked,
  // not that it was refused.
  RecordFactory factory;
  const scan::Interrogation result = scan::interrogateFactory(&factory, IdLayout::com);
  EXPECT_EQ(result.factory3, nullptr);
  EXPECT_EQ(factory.calls,
            (std::vector<std::string>{"query 2", "getClassInfo2 0", "getClassInfo2 1"}));
  // A plain text search is enough, as none of the strings the factory supplies contains "record"
  // or "url".
  EXPECT_EQ(result.document.find("record"), std::string::npos);
  EXPECT_EQ(result.document.find("url"), std::string::npos);
}

// Every interface the interrogation holds is released once, the factory last.
TEST(FullRecords, ReleasesTheUnicodeInterfaceToo) {
  // Three separate objects stand for the three interfaces, so a missing or doubled release shows
  // up at the one it concerns.
  RecordFactory factory, factory2, factory3;
  scan::releaseFactory(&factory, &factory2, &factory3);
  EXPECT_EQ(factory3.calls, std::vector<std::string>{"release"});
  EXPECT_EQ(factory2.calls, std::vector<std::string>{"release"});
  EXPECT_EQ(factory.calls, std::vector<std::string>{"release"});
}

// A list of sub-categories for every way the field may be written.
TEST(FullRecords, SubCategoriesAsAList) {
  // An empty field gives an empty list, but otherwise each separator adds an entry, even an empty
  // one: "|" gives two empty strings and "a||b" three entries. The last row fills all 128 bytes
  // and leaves no terminator, so reading must stop at the field's size.
  struct Case {
    std::string field;  // 128 bytes are written: the rest zero, or this repeated
    std::string list;
  } cases[] = {
      {"", "[]"},
      {"Fx", "[\"Fx\"]"},
      {"Fx|Dynamics|Mono", "[\"Fx\",\"Dynamics\",\"Mono\"]"},
      {"|", "[\"\",\"\"]"},
      {"a||b\"", "[\"a\",\"\",\"b\\\"\"]"},
      {std::string(128, 'x'), "[\"" + std::string(128, 'x') + "\"]"},
  };
  for (const Case& c : cases) {
    char sub[128] = {};
    // Copies no terminator; shorter fields end at the zeros already in the array. A field must not
    // exceed 128 bytes.
    std::memcpy(sub, c.field.data(), c.field.size());
    // Each field as a record holds it, at its whole size.
    const unsigned char cid[16] = {};
    const char name[64] = "n", vendor[64] = "v", category[32] = "c";
    report::FullClassRecord record;
    record.cid = cid;
    record.category = category;
    record.name = {name, nullptr, sizeof name};
    record.kind = report::RecordKind::extended;
    record.subCategories = sub;
    // One text serves for all three, since only the sub-category list is checked.
    record.vendor = record.version = record.sdkVersion = {name, nullptr, sizeof name};
    report::ReportBuilder builder(IdLayout::com);
    builder.start(vendor);
    builder.addFullClass(record);
    const std::string document = builder.finish();
    // Searching with the member's name in front keeps the raw "sub" field from matching.
    EXPECT_NE(document.find("\"subCategories\":" + c.list + ","), std::string::npos)
        << c.field << "\n"
        << document;
  }
}

}  // namespace
