/*
 * Drives scan::interrogateFactory against a fake factory that logs its calls, and checks both the
 * JSON document and the exact order of those calls. The interrogation reads the factory's info,
 * asks for the version-2 interface, counts the classes, then reads each class through the better
 * interface or the basic one. Interface ids are tested first, since the query succeeds only when
 * their bytes are in the module's layout. Releasing is tested last.
 */
#include "scan/interrogate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_factory.h"

namespace {

using report::IdLayout;
using scan::Id;
using testing_support::FakeFactory;

// The layouts differ in the first eight bytes only. COM stores 0007B650 as 50 B6 07 00 and the
// halves of F24B4C0B as 4B F2 and 0B 4C; the other layout keeps the written order.
TEST(MakeInterfaceId, BothLayouts) {
  const Id com =
      scan::makeInterfaceId(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB, IdLayout::com);
  const Id nonCom =
      scan::makeInterfaceId(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB, IdLayout::nonCom);
  EXPECT_EQ(com, (Id{0x50, 0xB6, 0x07, 0x00, 0x4B, 0xF2, 0x0B, 0x4C, 0xA4, 0x64, 0xED, 0xB9, 0xF0,
                     0x0B, 0x2A, 0xBB}));
  EXPECT_EQ(nonCom, (Id{0x00, 0x07, 0xB6, 0x50, 0xF2, 0x4B, 0x4C, 0x0B, 0xA4, 0x64, 0xED, 0xB9,
                        0xF0, 0x0B, 0x2A, 0xBB}));
  // Formatting an id with the layout it was made with gives back the digits as written, whichever
  // layout that is.
  for (IdLayout layout : {IdLayout::com, IdLayout::nonCom}) {
    const Id id = scan::makeInterfaceId(0x01234567, 0x89ABCDEF, 0x00112233, 0xFFEEDDCC, layout);
    EXPECT_EQ(report::formatClassId(id.data(), layout), "0123456789ABCDEF00112233FFEEDDCC");
  }
}

// What the basic path must produce: entries without "sub", "vendor" or "version".
const char kBasicDocument[] =
    "{\"vendor\":\"Fake \\\"Co\\\"\",\"classes\":["
    "{\"cid\":\"00000000000000000000000000000000\",\"category\":\"Audio Module Class\","
    "\"name\":\"Basic\"},"
    "{\"cid\":\"00000000000000000000000000000001\",\"category\":\"Audio Module Class\","
    "\"name\":\"Basic\"}]}";

TEST(InterrogateFactory, ExtendedPathReadsOnlyVersion2Records) {
  for (IdLayout layout : {IdLayout::com, IdLayout::nonCom}) {
    FakeFactory factory;
    factory.layout = layout;
    const scan::Interrogation result = scan::interrogateFactory(&factory, layout);
    EXPECT_EQ(result.factory2, &factory);
    EXPECT_EQ(
        result.document,
        "{\"vendor\":\"Fake \\\"Co\\\"\",\"classes\":["
        "{\"cid\":\"00000000000000000000000000000000\",\"category\":\"Audio Module "
        "Class\",\"name\":\"Extended\",\"sub\":\"Fx\",\"vendor\":\"\",\"version\":\"2.0\"},"
        "{\"cid\":\"00000000000000000000000000000001\",\"category\":\"Audio Module "
        "Class\",\"name\":\"Extended\",\"sub\":\"Fx\",\"vendor\":\"\",\"version\":\"2.0\"}]}");
    // No getClassInfo appears: once version 2 is there, the basic records are not read as well.
    EXPECT_EQ(factory.calls,
              (std::vector<std::string>{"getFactoryInfo", "queryInterface", "countClasses",
                                        "getClassInfo2 0", "getClassInfo2 1"}));
  }
}

TEST(InterrogateFactory, FailedOrEmptyQueryTakesTheBasicPath) {
  // The interface counts only if the query both succeeds and stores a pointer. A pointer stored by
  // a failing query must be ignored.
  const FakeFactory::Query queries[] = {
      FakeFactory::Query::okButNull, FakeFactory::Query::failsButStores, FakeFactory::Query::fails};
  for (auto query : queries) {
    FakeFactory factory;
    factory.query = query;
    const scan::Interrogation result = scan::interrogateFactory(&factory, IdLayout::com);
    EXPECT_EQ(result.factory2, nullptr);
    EXPECT_EQ(result.document, kBasicDocument);
    EXPECT_EQ(factory.calls,
              (std::vector<std::string>{"getFactoryInfo", "queryInterface", "countClasses",
                                        "getClassInfo 0", "getClassInfo 1"}));
  }
}

TEST(InterrogateFactory, WrongLayoutIsNotRecognised) {
  FakeFactory factory;
  // The fake now knows its ids in non-COM order, so the COM question matches nothing and factory2
  // stays null.
  factory.layout = IdLayout::nonCom;
  EXPECT_EQ(scan::interrogateFactory(&factory, IdLayout::com).factory2, nullptr);
}

TEST(InterrogateFactory, ZeroOrNegativeCountReadsNoClass) {
  // The count is signed. Taken as unsigned, -1 would become 4294967295 classes to read.
  for (std::int32_t count : {0, -1, INT32_MIN}) {
    FakeFactory factory;
    factory.count = count;
    const scan::Interrogation result = scan::interrogateFactory(&factory, IdLayout::com);
    EXPECT_EQ(result.document, "{\"vendor\":\"Fake \\\"Co\\\"\",\"classes\":[]}");
    EXPECT_EQ(factory.calls,
              (std::vector<std::string>{"getFactoryInfo", "queryInterface", "countClasses"}));
  }
}

// Each step is told as it begins, before the factory sees its first call.
FakeFactory* telling = nullptr;
// The callback receives only the text, so it finds the factory through the global, which must be
// set before the interrogation starts. Writing into the factory's own log puts steps and calls in
// one order.
void noteStep(const std::string& record) { telling->calls.push_back("told " + record); }

TEST(InterrogateFactory, TellsEachStepBeforeItsCalls) {
  for (auto query : {FakeFactory::Query::answersOk, FakeFactory::Query::fails}) {
    FakeFactory factory;
    factory.query = query;
    telling = &factory;
    scan::interrogateFactory(&factory, IdLayout::com, nullptr, noteStep);
    const std::string get =
        query == FakeFactory::Query::answersOk ? "getClassInfo2 " : "getClassInfo ";
    EXPECT_EQ(factory.calls, (std::vector<std::string>{
                                 "told info\n", "getFactoryInfo", "queryInterface", "countClasses",
                                 "told class 0\n", get + "0", "told class 1\n", get + "1"}));
  }
  // The last factory is gone by now, so the pointer must not outlive the loop.
  telling = nullptr;
}

TEST(ReleaseFactory, Version2FirstThenFactoryOnceEach) {
  FakeFactory factory, factory2;
  scan::releaseFactory(&factory, &factory2);
  EXPECT_EQ(factory2.calls, std::vector<std::string>{"release"});
  EXPECT_EQ(factory.calls, std::vector<std::string>{"release"});

  // Without a version-2 interface, null is passed and the factory is still released once.
  FakeFactory alone;
  scan::releaseFactory(&alone, nullptr);
  EXPECT_EQ(alone.calls, std::vector<std::string>{"release"});
}

}  // namespace
