#include "scan/step_area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scan/steps.h"

namespace {

TEST(StepArea, AFreshAreaHoldsNoStep) {
  unsigned char area[scan::kStepAreaSize] = {};
  EXPECT_EQ(scan::readStepRecord(area), "");
  EXPECT_EQ(scan::readStepFormat(area), 0u);
}

// Every record says the format it is written in; the stamp takes none of the
// record's room, and a format byte without its mark is no stamp.
TEST(StepArea, EachRecordIsStampedWithTheProbeFormat) {
  unsigned char area[scan::kStepAreaSize] = {};
  scan::writeStepRecord(area, std::string(100, 'x'));
  EXPECT_EQ(scan::readStepFormat(area), scan::kProbeFormat);
  EXPECT_EQ(scan::readStepRecord(area), std::string(scan::kStepSlotSize - 1, 'x'));
  scan::stampStepFormat(area, 200);
  scan::writeStepRecord(area, "load");
  EXPECT_EQ(scan::readStepFormat(area), scan::kProbeFormat);
  area[scan::kStepFormatMarkOffset] = 0;
  EXPECT_EQ(scan::readStepFormat(area), 0u);
  EXPECT_EQ(scan::readStepRecord(area), "load");
}

TEST(StepArea, KeepsTheLastWholeRecord) {
  unsigned char area[scan::kStepAreaSize] = {};
  for (int i = 0; i < 100000; ++i) {
    scan::writeStepRecord(area, "class " + std::to_string(i) + "\n");
  }
  EXPECT_EQ(scan::readStepRecord(area), "class 99999");
  scan::writeStepRecord(area, "release\n");
  EXPECT_EQ(scan::readStepRecord(area), "release");
  // A record too long for a slot is cut, not spilled into the other.
  scan::writeStepRecord(area, std::string(100, 'x'));
  EXPECT_EQ(scan::readStepRecord(area), std::string(scan::kStepSlotSize - 1, 'x'));
  scan::writeStepRecord(area, "init");
  EXPECT_EQ(scan::readStepRecord(area), "init");
}

// The deep scan's longest step, under the largest class index, is whole.
TEST(StepArea, HoldsTheLongestDeepStep) {
  unsigned char area[scan::kStepAreaSize] = {};
  scan::writeStepRecord(
      area, scan::instanceStepRecord(2147483647, "controller queryInterface IConnectionPoint"));
  EXPECT_EQ(scan::readStepRecord(area),
            "class 2147483647: controller queryInterface IConnectionPoint");
}

// A probe killed while it writes leaves the record before: the slot being
// written is not the current one until the record is whole.
TEST(StepArea, ARecordHalfWrittenIsNotRead) {
  unsigned char area[scan::kStepAreaSize] = {};
  scan::writeStepRecord(area, "info");
  unsigned char* other =
      area + scan::kStepSlotOffset + (area[0] == 0 ? 1 : 0) * scan::kStepSlotSize;
  std::memcpy(other, "class 1", 7);  // no end yet, nor made current
  EXPECT_EQ(scan::readStepRecord(area), "info");
}

// What a module scribbled over the area reads as no step, never as text
// that is not there.
TEST(StepArea, ScribbledAreasReadAsNoStep) {
  const struct {
    const char* name;
    void (*scribble)(unsigned char*);
  } cases[] = {
      {"index past the slots", [](unsigned char* a) { a[0] = 7; }},
      {"control bytes", [](unsigned char* a) { a[scan::kStepSlotOffset] = '\n'; }},
      {"no end",
       [](unsigned char* a) { std::memset(a + scan::kStepSlotOffset, 'a', scan::kStepSlotSize); }},
      {"high bytes", [](unsigned char* a) { a[scan::kStepSlotOffset + 1] = 0xC3; }},
  };
  for (const auto& c : cases) {
    unsigned char area[scan::kStepAreaSize] = {};
    scan::writeStepRecord(area, "init");
    scan::writeStepRecord(area, "load");  // slot 0 current
    c.scribble(area);
    EXPECT_EQ(scan::readStepRecord(area), "") << c.name;
  }
}

}  // namespace
