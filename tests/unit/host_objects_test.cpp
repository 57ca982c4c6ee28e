// The objects the probe hands a plug-in: what a module can do with them,
// including what a careless or hostile one does.
#include "scan/deep/host_objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using scan::HostKind;
using scan::MemoryStream;

TEST(MemoryStream, ReadsWritesAndSeeksLikeAFile) {
  const HostKind kind(report::IdLayout::nonCom);
  auto* stream = new MemoryStream(kind, 16);
  char text[] = "abcdef";
  std::int32_t done = -1;
  EXPECT_EQ(stream->write(text, 6, &done), vst3::kResultOk);
  EXPECT_EQ(done, 6);
  std::int64_t position = -1;
  EXPECT_EQ(stream->seek(-2, vst3::kSeekCurrent, &position), vst3::kResultOk);
  EXPECT_EQ(position, 4);
  char read[8] = {};
  // Asking for more than is left gives what is left, as a file does.
  EXPECT_EQ(stream->read(read, 8, &done), vst3::kResultOk);
  EXPECT_EQ(done, 2);
  EXPECT_STREQ(read, "ef");
  EXPECT_EQ(stream->read(read, 8, &done), vst3::kResultOk);
  EXPECT_EQ(done, 0);
  // Past the end is allowed; a write there fills the gap with zeros.
  EXPECT_EQ(stream->seek(2, vst3::kSeekEnd, &position), vst3::kResultOk);
  EXPECT_EQ(stream->write(text, 1, &done), vst3::kResultOk);
  EXPECT_EQ(stream->size(), 9u);
  EXPECT_EQ(stream->tell(&position), vst3::kResultOk);
  EXPECT_EQ(position, 9);
  EXPECT_EQ(stream->release(), 0u);
}

// What a hostile module may hand the stream: nothing crashes, nothing grows
// past the limit, and the refusal is remembered.
TEST(MemoryStream, RefusesWhatItCannotHonour) {
  const HostKind kind(report::IdLayout::com);
  const vst3::tresult invalid = vst3::kComResultCodes.invalidArgument;
  auto* stream = new MemoryStream(kind, 16);
  char bytes[32] = {};
  std::int32_t done = -1;
  EXPECT_EQ(stream->write(bytes, -1, &done), invalid);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(stream->write(nullptr, 4, &done), invalid);
  EXPECT_EQ(stream->read(nullptr, 4, nullptr), invalid);
  EXPECT_EQ(stream->seek(-1, vst3::kSeekSet, nullptr), invalid);
  EXPECT_EQ(stream->seek(0, 7, nullptr), invalid);
  EXPECT_EQ(stream->seek(17, vst3::kSeekSet, nullptr), invalid);
  EXPECT_EQ(stream->tell(nullptr), invalid);
  EXPECT_FALSE(stream->refusedWrite());
  EXPECT_EQ(stream->write(bytes, 10, &done), vst3::kResultOk);
  EXPECT_EQ(stream->write(bytes, 7, &done), vst3::kComResultCodes.outOfMemory);
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(stream->refusedWrite());
  EXPECT_EQ(stream->size(), 10u);
  EXPECT_EQ(stream->write(bytes, 6, &done), vst3::kResultOk);  // exactly to the limit
  EXPECT_EQ(stream->size(), 16u);
  EXPECT_EQ(stream->write(bytes, 0x7FFFFFFF, &done), vst3::kComResultCodes.outOfMemory);
  stream->release();
}

// A plug-in asks its host for a message and an attribute list to talk
// between its halves; nothing else is made.
TEST(HostApplication, MakesMessagesAndAttributeListsOnly) {
  for (report::IdLayout layout : {report::IdLayout::com, report::IdLayout::nonCom}) {
    const HostKind kind(layout);
    scan::HostApplication host(kind);
    vst3::char16 name[128];
    std::memset(name, 0xFF, sizeof name);
    EXPECT_EQ(host.getName(name), vst3::kResultOk);
    EXPECT_EQ(std::u16string(name), u"vstcensus");

    void* object = reinterpret_cast<void*>(1);
    scan::Id message = kind.ids.message, unknown = kind.ids.unknown, list = kind.ids.attributeList;
    ASSERT_EQ(host.createInstance(message.data(), message.data(), &object), vst3::kResultOk);
    auto* made = static_cast<vst3::IMessage*>(object);
    made->setMessageID("hello");
    EXPECT_STREQ(made->getMessageID(), "hello");
    made->setMessageID(nullptr);
    EXPECT_STREQ(made->getMessageID(), "");
    vst3::IAttributeList* attributes = made->getAttributes();
    EXPECT_EQ(attributes->setInt("n", -5), vst3::kResultOk);
    std::int64_t n = 0;
    EXPECT_EQ(attributes->getInt("n", &n), vst3::kResultOk);
    EXPECT_EQ(n, -5);
    double wrongKind = 0;
    EXPECT_EQ(attributes->getFloat("n", &wrongKind), vst3::kResultFalse);
    EXPECT_EQ(made->release(), 0u);

    ASSERT_EQ(host.createInstance(list.data(), unknown.data(), &object), vst3::kResultOk);
    static_cast<vst3::IAttributeList*>(object)->release();

    EXPECT_EQ(host.createInstance(unknown.data(), unknown.data(), &object), kind.codes.noInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(host.createInstance(message.data(), list.data(), &object), kind.codes.noInterface);
    EXPECT_EQ(host.createInstance(nullptr, message.data(), &object), kind.codes.invalidArgument);

    void* self = nullptr;
    EXPECT_EQ(host.queryInterface(kind.ids.hostApplication.data(), &self), vst3::kResultOk);
    EXPECT_EQ(self, &host);
    EXPECT_EQ(host.queryInterface(kind.ids.component.data(), &self), kind.codes.noInterface);
    EXPECT_EQ(self, nullptr);
  }
}

// Output parameter changes are accepted into a queue that keeps nothing.
TEST(ParameterChanges, OutputChangesAreAcceptedAndDropped) {
  const HostKind kind(report::IdLayout::nonCom);
  scan::EmptyParameterChanges changes(kind);
  std::uint32_t id = 5;
  std::int32_t index = -9;
  vst3::IParamValueQueue* queue = changes.addParameterData(&id, &index);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(index, 0);
  std::int32_t point = -9;
  EXPECT_EQ(queue->addPoint(0, 0.5, &point), vst3::kResultOk);
  EXPECT_EQ(queue->getPointCount(), 0);
  EXPECT_EQ(changes.getParameterCount(), 0);
  EXPECT_EQ(changes.getParameterData(0), nullptr);
  EXPECT_EQ(changes.addParameterData(nullptr, nullptr), queue);
}

// Text comes back cut to the caller's room, always ended; binary as given.
TEST(AttributeList, StringsAndBinariesRoundTrip) {
  const HostKind kind(report::IdLayout::nonCom);
  scan::HostApplication host(kind);
  void* object = nullptr;
  scan::Id list = kind.ids.attributeList;
  ASSERT_EQ(host.createInstance(list.data(), list.data(), &object), vst3::kResultOk);
  auto* attributes = static_cast<vst3::IAttributeList*>(object);
  EXPECT_EQ(attributes->setString("s", u"abcdef"), vst3::kResultOk);
  vst3::char16 text[4];
  EXPECT_EQ(attributes->getString("s", text, sizeof text), vst3::kResultOk);
  EXPECT_EQ(std::u16string(text), u"abc");
  EXPECT_EQ(attributes->getString("s", text, 1), vst3::kResultFalse);  // room for no unit
  EXPECT_EQ(attributes->setString("s", nullptr), kind.codes.invalidArgument);
  EXPECT_EQ(attributes->setInt(nullptr, 1), kind.codes.invalidArgument);
  const unsigned char blob[] = {0, 1, 2};
  EXPECT_EQ(attributes->setBinary("b", blob, 3), vst3::kResultOk);
  const void* data = nullptr;
  std::uint32_t bytes = 0;
  EXPECT_EQ(attributes->getBinary("b", &data, &bytes), vst3::kResultOk);
  ASSERT_EQ(bytes, 3u);
  EXPECT_EQ(std::memcmp(data, blob, 3), 0);
  EXPECT_EQ(attributes->getBinary("missing", &data, &bytes), vst3::kResultFalse);
  attributes->release();
}

}  // namespace
