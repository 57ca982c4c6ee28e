// The checks' buffers and events: the sentinel tells a sample the plug-in
// left from one it wrote, in place an output is its input, a write past the
// block is seen, and the events a plug-in reads are the record it expects.
#include "scan/check/process_buffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "report/check_record.h"
#include "scan/check/note_events.h"
#include "scan/deep/host_sequence.h"

namespace {

using scan::ProcessBuffers;
using scan::Signal;

// What a plug-in does to its outputs in one block.
template <typename Sample>
void writeOutputs(vst3::ProcessData& data, std::int32_t frames, Sample value) {
  // Sample has to match the width the buffers were built with, since the cast from channelBuffers
  // is unchecked. Nothing holds frames to the block size either, which lets a test write too far
  // on purpose.
  for (std::int32_t bus = 0; bus < data.numOutputs; ++bus) {
    for (std::int32_t c = 0; c < data.outputs[bus].numChannels; ++c) {
      auto* channel = static_cast<Sample*>(data.outputs[bus].channelBuffers[c]);
      for (std::int32_t i = 0; i < frames; ++i) channel[i] = value;
    }
  }
}

TEST(ProcessBuffers, WhatThePluginLeftIsToldFromWhatItWrote) {
  for (const bool wide : {false, true}) {
    ProcessBuffers buffers({2}, {2, 1}, 64, wide, false);
    vst3::ProcessData data{};
    // Each round runs prepare and then setUp. The second round below counts 16 unwritten samples
    // again on a channel already filled, so prepare also wipes what the last block left.
    buffers.prepare(16, Signal::noise, false);
    buffers.setUp(data, 16);
    ASSERT_EQ(data.numOutputs, 2);
    EXPECT_EQ(buffers.unwritten(1, 0), 16) << "nothing written yet";
    if (wide) {
      writeOutputs<double>(data, 16, 0.25);
    } else {
      writeOutputs<float>(data, 16, 0.25f);
    }
    EXPECT_EQ(buffers.unwritten(0, 1), 0);
    // Index 15 is the last sample of the block. 0.25 is exact in float and in double, so the
    // comparison holds for both widths.
    EXPECT_EQ(buffers.output(1, 0).at(15), 0.25);
    EXPECT_FALSE(buffers.wrotePastBlock());
    // One sample past the block, in any buffer, is seen.
    if (wide) {
      // With a block of 16, writing 17 samples touches index 16, the first one beyond it.
      writeOutputs<double>(data, 17, 0.5);
    } else {
      writeOutputs<float>(data, 17, 0.5f);
    }
    EXPECT_TRUE(buffers.wrotePastBlock()) << wide;
    // A channel the plug-in flags silent need not be written.
    buffers.prepare(16, Signal::silence, false);
    buffers.setUp(data, 16);
    // Bit 0 is channel 0 of this bus alone: bus 1 now counts 0 unwritten samples, while bus 0,
    // unflagged and untouched, still counts all 16.
    data.outputs[1].silenceFlags = 1;
    EXPECT_EQ(buffers.unwritten(1, 0), 0);
    EXPECT_EQ(buffers.unwritten(0, 0), 16);
  }
}

TEST(ProcessBuffers, InPlaceAnOutputIsItsInput) {
  ProcessBuffers buffers({1}, {2}, 32, false, true);
  vst3::ProcessData data{};
  buffers.prepare(8, Signal::impulse, true);
  buffers.setUp(data, 8);
  EXPECT_EQ(data.inputs[0].channelBuffers[0], data.outputs[0].channelBuffers[0]);
  // One input channel meets two output channels, so only output channel 0 has an input to share
  // and channel 1 keeps a buffer of its own.
  EXPECT_NE(data.inputs[0].channelBuffers[0], data.outputs[0].channelBuffers[1]);
  // Left as it came, the input's impulse is the output.
  EXPECT_EQ(buffers.output(0, 0).at(0), 1.0);
  EXPECT_EQ(buffers.output(0, 0).at(1), 0.0);
  // The input signal replaced the sentinel in the shared channel, so it counts as written although
  // no plug-in ran; channel 1 still holds the sentinel in all 8 samples.
  EXPECT_EQ(buffers.unwritten(0, 0), 0);
  EXPECT_EQ(buffers.unwritten(0, 1), 8);
}

TEST(ProcessBuffers, AnImpulseIsOnlyWhereAsked) {
  ProcessBuffers buffers({1}, {1}, 32, true, false);
  vst3::ProcessData data{};
  // The last argument decides whether the impulse is placed: with false the input is plain zeros
  // even though the signal is impulse.
  buffers.prepare(8, Signal::impulse, false);
  buffers.setUp(data, 8);
  const auto* input = static_cast<const double*>(data.inputs[0].channelBuffers[0]);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(input[i], 0.0);
  EXPECT_EQ(input[8], scan::kSentinel) << "past the block";
}

TEST(NoteEvents, APluginReadsTheNoteWhereTheRecordPutsIt) {
  scan::HostKind kind(report::IdLayout::nonCom);
  scan::EventList list(kind);
  list.add(scan::noteOn(60, 0.5f, 7));
  list.add(scan::noteOff(60, 9));
  ASSERT_EQ(list.getEventCount(), 2);
  unsigned char bytes[48] = {};
  ASSERT_EQ(list.getEvent(0, bytes), vst3::kResultOk);
  std::int32_t offset = 0;
  std::uint16_t type = 1;
  std::int16_t pitch = 0;
  float velocity = 0;
  // The fields are copied out by byte offset, not through the Event type, so a shifted layout
  // fails here. The type starts at 1 so that the 0 of a note-on must come from the record.
  std::memcpy(&offset, bytes + 4, 4);
  std::memcpy(&type, bytes + 18, 2);
  std::memcpy(&pitch, bytes + 26, 2);
  std::memcpy(&velocity, bytes + 32, 4);
  EXPECT_EQ(offset, 7);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(pitch, 60);
  EXPECT_EQ(velocity, 0.5f);
  ASSERT_EQ(list.getEvent(1, bytes), vst3::kResultOk);
  std::memcpy(&type, bytes + 18, 2);
  EXPECT_EQ(type, 1);
  // Valid indexes run from 0 to the count less one, so with two events both 2 and -1 are refused.
  EXPECT_NE(list.getEvent(2, bytes), vst3::kResultOk);
  EXPECT_NE(list.getEvent(-1, bytes), vst3::kResultOk);
  // A plug-in that adds without end is refused once the list is full.
  vst3::tresult last = vst3::kResultOk;
  // The loop stops at the first refusal, so last keeps that code; the bound of 5000 ends the test
  // even if the list never refuses.
  for (int i = 0; i < 5000 && last == vst3::kResultOk; ++i) last = list.addEvent(bytes);
  EXPECT_NE(last, vst3::kResultOk);
}

TEST(NoteEvents, EachBlockGetsTheCallersEventsAndAnEmptyOutputList) {
  // The host objects come by reference and outlive this test, so the input list is emptied before
  // use and again at the end.
  scan::HostObjects& host = scan::hostObjects(report::IdLayout::nonCom);
  host.inputEvents.clear();
  ASSERT_TRUE(host.inputEvents.add(scan::noteOn(64, 1, 0)));
  vst3::Event added = scan::noteOff(64, 3);
  ASSERT_EQ(host.outputEvents.addEvent(&added), vst3::kResultOk);
  vst3::ProcessContext transport;
  vst3::ProcessData data{};
  // Only the output list is emptied here. The process data keeps the address of transport, which
  // must therefore live as long as data is used.
  scan::handHostObjects(data, transport, host, 96000);
  ASSERT_EQ(data.inputEvents, &host.inputEvents);
  EXPECT_EQ(data.inputEvents->getEventCount(), 1) << "the caller's notes stay";
  EXPECT_EQ(data.outputEvents->getEventCount(), 0) << "the block before's are dropped";
  ASSERT_EQ(data.processContext, &transport);
  EXPECT_EQ(transport.sampleRate, 96000);
  EXPECT_EQ(transport.tempo, 120);
  EXPECT_EQ(transport.timeSigNumerator, 4);
  EXPECT_TRUE(transport.state & vst3::kTempoValid);
  host.inputEvents.clear();
}

TEST(CheckRecord, TextsAreEscapedAndValuesThatAreNoNumberAreNull) {
  report::CheckRecord record;
  record.check = "state";
  record.result = "fail";
  record.detail = "said \"no\"\n";
  // -HUGE_VAL is minus infinity, which JSON cannot write as a number, so null is expected.
  record.measure("level", -HUGE_VAL);
  record.measure("count", std::int64_t{3});
  record.measureTexts("ids", {"1", "a\\b"});
  EXPECT_EQ(report::checkLineText(2, record),
            R"({"class":2,"check":"state","result":"fail","detail":"said \"no\"\u000a",)"
            R"("level":null,"count":3,"ids":["1","a\\b"]})");
}

}  // namespace
