// The deep scan's JSON text: UTF-16 names, result codes and a whole record.
#include "report/instance_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// Each case converts one field and compares the UTF-8 bytes. EF BF BD is U+FFFD, which stands in
// for each surrogate without a partner; the reversed pair gives two of them, as neither half can
// join the other.
TEST(Utf16, BadUnitsAreReplacedAndTheCapacityHolds) {
  struct Case {
    std::u16string text;
    std::size_t capacity;
    std::string utf8;
  } cases[] = {
      {u"Gain", 128, "Gain"},
      {u"caf\u00e9 \u20ac", 128, "caf\xc3\xa9 \xe2\x82\xac"},
      {u"\U0001F3B9", 128, "\xf0\x9f\x8e\xb9"},                            // a pair
      {std::u16string(1, char16_t(0xD800)) + u"x", 128, "\xef\xbf\xbdx"},  // lone high
      {std::u16string(1, char16_t(0xDC00)) + u"x", 128, "\xef\xbf\xbdx"},  // lone low
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, 128,
       "\xef\xbf\xbd\xef\xbf\xbd"},  // reversed
      {u"abcd", 2, "ab"},            // no zero unit: the field's end is the text's
      {std::u16string{u'a', char16_t(0xD83C)} + u"\xDFB9", 2,
       "a\xef\xbf\xbd"},  // a pair cut by the field's end
  };
  for (const auto& c : cases) {
    std::u16string field = c.text;
    // With capacity 128 this zero is what ends the text. With capacity 2 the conversion must stop
    // earlier: "abcd" gives "ab", and the pair after "a" loses its second half.
    field.push_back(0);
    EXPECT_EQ(report::utf8FromUtf16(field.data(), c.capacity), c.utf8);
  }
}

// The same number can mean different things in the two kinds: 2 is kInvalidArgument in a non-COM
// module and has no name in a COM one, where it is printed in decimal.
TEST(ResultCodes, NamedByTheModulesKind) {
  using report::IdLayout;
  EXPECT_EQ(report::resultCodeName(0, IdLayout::com), "kResultOk");
  EXPECT_EQ(report::resultCodeName(1, IdLayout::nonCom), "kResultFalse");
  // The COM error codes have the top bit set, so the cast turns them into the negative 32-bit
  // values a call returns.
  EXPECT_EQ(report::resultCodeName(static_cast<std::int32_t>(0x80004002), IdLayout::com),
            "kNoInterface");
  EXPECT_EQ(report::resultCodeName(-1, IdLayout::nonCom), "kNoInterface");
  // A code of the other kind is not taken for one of this kind.
  EXPECT_EQ(report::resultCodeName(-1, IdLayout::com), "-1");
  EXPECT_EQ(report::resultCodeName(2, IdLayout::com), "2");
  EXPECT_EQ(report::resultCodeName(2, IdLayout::nonCom), "kInvalidArgument");
  EXPECT_EQ(report::resultCodeName(static_cast<std::int32_t>(0x8007000E), IdLayout::com),
            "kOutOfMemory");
}

TEST(Arrangement, CommonLayoutsAreNamed) {
  // The whole mask is matched, not the number of bits. 3 and 0x5 both have two bits set, but only
  // 3 is stereo; a mask without a name gives an empty text.
  EXPECT_EQ(report::arrangementName(1u << 19), "mono");
  EXPECT_EQ(report::arrangementName(3), "stereo");
  EXPECT_EQ(report::arrangementName(0x3F), "5.1");
  EXPECT_EQ(report::arrangementName(0), "");
  EXPECT_EQ(report::arrangementName(0x5), "");
}

TEST(InstanceRecord, AWholeRecord) {
  report::InstanceRecord record;
  record.classIndex = 2;
  // The non-COM layout prints the bytes in order, so byte 15 becomes the last two digits, and
  // controllerCid[0] below the first two.
  record.cid[15] = 0xAB;
  record.created = true;
  report::BusRecord stereo;
  stereo.name = "In \"1\"";
  stereo.channels = 2;
  stereo.defaultActive = true;
  // Decides whether "arrangement" and "layout" are written. The MIDI bus leaves it unset, and its
  // entry has neither.
  stereo.hasArrangement = true;
  stereo.arrangement = 3;
  record.audioInputs.push_back(stereo);
  report::BusRecord midi;
  midi.name = "MIDI";
  midi.channels = 16;
  midi.aux = true;
  record.eventInputs.push_back(midi);
  record.sample32 = record.sample64 = true;
  record.activated = true;
  record.latency = 64;
  // A tail of 0 that was set is still printed. The failed record below never sets latency, tail or
  // stateBytes, and its text leaves all three out.
  record.tail = 0;
  record.stateBytes = 9;
  record.controller = report::ControllerKind::separate;
  record.hasControllerCid = true;
  record.controllerCid[0] = 0x01;
  record.controllerCreated = true;
  record.connected = true;
  // Independent of the list: the count stays 12000 although a single parameter is recorded.
  record.parameterCount = 12000;
  report::ParameterRecord parameter;
  parameter.id = 5;
  parameter.title = "Gain";
  parameter.units = "dB";
  // JSON has no NaN, so the default must be written as null.
  parameter.defaultNormalized = std::numeric_limits<double>::quiet_NaN();
  // Bits 0 and 16 come out as "automate" and "bypass". Bit 20 adds nothing to the text, unlike the
  // unnamed bit of the restart request below.
  parameter.flags = (1 << 0) | (1 << 16) | (1 << 20);
  record.parameters.push_back(parameter);
  // Named flags in bit order; a bit with no name by its number.
  record.restartRequests.push_back({(1 << 3) | (1 << 0) | (1 << 12), "setActive", 2});
  // The second id is the largest unsigned 32-bit value and must not print as -1.
  record.editsOnLoad = {7, 4294967295u};
  // An empty part of a finding is left out: this one has no "code", the next no "problem".
  record.findings.push_back({"process", "", "output bus 0 channel 0 holds NaN"});
  record.findings.push_back({"activateBus", "kResultFalse", ""});
  EXPECT_EQ(report::instanceRecordText(record, report::IdLayout::nonCom),
            "{\"class\":2,\"cid\":\"000000000000000000000000000000AB\",\"instance\":\"ok\","
            "\"audioInputs\":[{\"name\":\"In \\\"1\\\"\",\"channels\":2,\"type\":\"main\","
            "\"defaultActive\":true,\"controlVoltage\":false,\"arrangement\":3,"
            "\"layout\":\"stereo\"}],\"audioOutputs\":[],"
            "\"eventInputs\":[{\"name\":\"MIDI\",\"channels\":16,\"type\":\"aux\","
            "\"defaultActive\":false,\"controlVoltage\":false}],\"eventOutputs\":[],"
            "\"sampleSizes\":[32,64],\"latency\":64,\"tail\":0,\"stateBytes\":9,"
            "\"controller\":{\"kind\":\"separate\",\"cid\":\"01000000000000000000000000000000\","
            "\"created\":true,\"connected\":true},\"parameterCount\":12000,"
            "\"parameters\":[{\"id\":5,\"title\":\"Gain\",\"shortTitle\":\"\",\"units\":\"dB\","
            "\"stepCount\":0,\"default\":null,\"unitId\":0,\"flags\":[\"automate\",\"bypass\"]}],"
            "\"editor\":false,\"restartRequests\":[{\"call\":\"setActive\","
            "\"flags\":[\"reloadComponent\",\"latencyChanged\",\"bit 12\"],\"count\":2}],"
            "\"editsOnLoad\":[7,4294967295],\"findings\":[{\"call\":\"process\",\"problem\":"
            "\"output bus 0 "
            "channel 0 holds NaN\"},{\"call\":\"activateBus\",\"code\":\"kResultFalse\"}]}");
}

// Only the failed call and its code are set. The lists and the controller still appear, empty or
// "none", so a reader finds those members in a failed record too.
TEST(InstanceRecord, AFailedClassSaysWhyAndLeavesOutWhatWasNotRead) {
  report::InstanceRecord record;
  record.failedCall = "initialize";
  record.failedCode = "kResultFalse";
  EXPECT_EQ(report::instanceRecordText(record, report::IdLayout::com),
            "{\"class\":0,\"cid\":\"00000000000000000000000000000000\",\"instance\":\"failed\","
            "\"call\":\"initialize\",\"code\":\"kResultFalse\",\"audioInputs\":[],"
            "\"audioOutputs\":[],\"eventInputs\":[],\"eventOutputs\":[],\"sampleSizes\":[],"
            "\"controller\":{\"kind\":\"none\",\"created\":false,\"connected\":false},"
            "\"parameterCount\":0,\"parameters\":[],\"editor\":false,\"restartRequests\":[],"
            "\"editsOnLoad\":[],\"findings\":[]}");
  EXPECT_EQ(report::deepEndText(3), "{\"deepEnd\":3}");
}

}  // namespace
