#include "scan/interrogate.h"

#include <cstring>

namespace scan {
namespace {

void putBigEndian(unsigned char* out, std::uint32_t word) {
  out[0] = static_cast<unsigned char>(word >> 24);
  out[1] = static_cast<unsigned char>(word >> 16);
  out[2] = static_cast<unsigned char>(word >> 8);
  out[3] = static_cast<unsigned char>(word);
}

void putLittleEndian(unsigned char* out, std::uint32_t word) {
  out[0] = static_cast<unsigned char>(word);
  out[1] = static_cast<unsigned char>(word >> 8);
  out[2] = static_cast<unsigned char>(word >> 16);
  out[3] = static_cast<unsigned char>(word >> 24);
}

// Null unless the factory both answers kResultOk and hands back an object:
// whatever a failed query stored is not ours to use or release.
vst3::IPluginFactory2* queryFactory2(vst3::IPluginFactory* factory, report::IdLayout layout) {
  const Id iid = makeInterfaceId(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB, layout);
  void* object = nullptr;
  if (factory->queryInterface(iid.data(), &object) != vst3::kResultOk) return nullptr;
  return static_cast<vst3::IPluginFactory2*>(object);
}

constexpr char kAudioModuleCategory[] = "Audio Module Class";

// The category field holds the name and a zero byte, or fills all 32 bytes.
void noteIfAudio(std::vector<AudioClass>& classes, std::int32_t index, const unsigned char* cid,
                 const char* category, const char* subCategories = nullptr) {
  if (std::memcmp(category, kAudioModuleCategory, sizeof kAudioModuleCategory) != 0) return;
  AudioClass audio{index, {}, {}};
  std::memcpy(audio.cid.data(), cid, 16);
  // The field holds the text and a zero byte, or fills all 128 bytes.
  if (subCategories) audio.subCategories.assign(subCategories, strnlen(subCategories, 128));
  classes.push_back(audio);
}

}  // namespace

Id makeInterfaceId(std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4,
                   report::IdLayout layout) {
  Id id{};
  if (layout == report::IdLayout::com) {
    putLittleEndian(&id[0], w1);
    id[4] = static_cast<unsigned char>(w2 >> 16);
    id[5] = static_cast<unsigned char>(w2 >> 24);
    id[6] = static_cast<unsigned char>(w2);
    id[7] = static_cast<unsigned char>(w2 >> 8);
  } else {
    putBigEndian(&id[0], w1);
    putBigEndian(&id[4], w2);
  }
  putBigEndian(&id[8], w3);
  putBigEndian(&id[12], w4);
  return id;
}

Interrogation interrogateFactory(vst3::IPluginFactory* factory, report::IdLayout layout,
                                 report::BufferAdvice advice, StepTeller tell,
                                 bool listAudioClasses) {
  if (tell) tell(stepRecord(kStepInfo));
  // Every record is zero-filled before the call that fills it, so a failed
  // call reads as empty text and an all-zero ID.
  vst3::PFactoryInfo factoryInfo{};
  factory->getFactoryInfo(&factoryInfo);

  Interrogation result;
  result.factory2 = queryFactory2(factory, layout);

  report::ReportBuilder builder(layout, advice);
  builder.start(factoryInfo.vendor);

  const std::int32_t count = factory->countClasses();
  builder.reserveEntries(count, result.factory2 ? report::ReportBuilder::EntryKind::extended
                                                : report::ReportBuilder::EntryKind::basic);
  for (std::int32_t index = 0; index < count; ++index) {
    if (tell) tell(classStepRecord(index));
    if (result.factory2) {
      vst3::PClassInfo2 info{};
      result.factory2->getClassInfo2(index, &info);
      builder.addExtendedClass(info.cid, info.category, info.name, info.subCategories, info.vendor,
                               info.version);
      if (listAudioClasses) {
        noteIfAudio(result.audioClasses, index, info.cid, info.category, info.subCategories);
      }
    } else {
      vst3::PClassInfo info{};
      factory->getClassInfo(index, &info);
      builder.addBasicClass(info.cid, info.category, info.name);
      if (listAudioClasses) noteIfAudio(result.audioClasses, index, info.cid, info.category);
    }
  }
  result.document = builder.finish();
  return result;
}

void releaseFactory(vst3::IPluginFactory* factory, vst3::IPluginFactory2* factory2) {
  if (factory2) factory2->release();
  factory->release();
}

}  // namespace scan
