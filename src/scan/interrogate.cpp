/*
 * Asks a plug-in factory for its vendor and classes and feeds the answers to a report builder, one
 * entry per class. interrogateFactory drives this: it reads the factory record, queries the newer
 * factory interfaces, then loops over the classes, taking each record from the richest interface
 * it may use. The interfaces found travel back in the Interrogation, still referenced, and
 * releaseFactory has to give them up later. Interface IDs depend on the module's byte layout, so
 * the same layout value goes into the queries and the builder.
 */
#include "scan/interrogate.h"

#include <cstddef>
#include <cstring>

namespace scan {
namespace {

// Shifts make the result independent of the machine's own byte order: 0x22888DDB is stored as 22
// 88 8D DB.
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
  // Built for the module's layout, because the factory compares raw bytes and would not recognise
  // the ID in the other order.
  const Id iid = makeInterfaceId(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB, layout);
  void* object = nullptr;
  if (factory->queryInterface(iid.data(), &object) != vst3::kResultOk) return nullptr;
  // The query returned this very interface, so the untyped pointer can be cast directly. It comes
  // with a reference that releaseFactory later drops.
  return static_cast<vst3::IPluginFactory2*>(object);
}

// Null unless the factory answers kResultOk with an object, as above.
vst3::IPluginFactory3* queryFactory3(vst3::IPluginFactory* factory, report::IdLayout layout) {
  const Id iid = makeInterfaceId(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931, layout);
  void* object = nullptr;
  if (factory->queryInterface(iid.data(), &object) != vst3::kResultOk) return nullptr;
  return static_cast<vst3::IPluginFactory3*>(object);
}

// A text is given either as bytes or as UTF-16 units, with the other pointer null. The capacity
// bounds the read when a field has no terminator.
report::RecordText bytesText(const char* bytes, std::size_t capacity) {
  return {bytes, nullptr, capacity};
}

// Takes the capacity from the array type, so it follows the record if a field's size changes.
template <std::size_t N>
report::RecordText bytesText(const char (&field)[N]) {
  return bytesText(field, N);
}

template <std::size_t N>
report::RecordText unitsText(const char16_t (&field)[N]) {
  return {nullptr, field, N};
}

// The record's pointers lead into info, so info has to live until the builder has taken the
// record. kind is not set here and keeps its default.
report::FullClassRecord fullRecord(const vst3::PClassInfo& info) {
  report::FullClassRecord record;
  record.cid = info.cid;
  record.category = info.category;
  record.name = bytesText(info.name);
  return record;
}

report::FullClassRecord fullRecord(const vst3::PClassInfo2& info) {
  report::FullClassRecord record;
  record.cid = info.cid;
  record.category = info.category;
  record.name = bytesText(info.name);
  record.kind = report::RecordKind::extended;
  record.subCategories = info.subCategories;
  record.vendor = bytesText(info.vendor);
  record.version = bytesText(info.version);
  record.sdkVersion = bytesText(info.sdkVersion);
  record.cardinality = info.cardinality;
  record.classFlags = info.classFlags;
  return record;
}

// Even in the Unicode record, category and subCategories are byte texts; name, vendor, version and
// sdkVersion are in UTF-16 units.
report::FullClassRecord fullRecord(const vst3::PClassInfoW& info) {
  report::FullClassRecord record;
  record.cid = info.cid;
  record.category = info.category;
  record.name = unitsText(info.name);
  record.kind = report::RecordKind::unicode;
  record.subCategories = info.subCategories;
  record.vendor = unitsText(info.vendor);
  record.version = unitsText(info.version);
  record.sdkVersion = unitsText(info.sdkVersion);
  record.cardinality = info.cardinality;
  record.classFlags = info.classFlags;
  return record;
}

constexpr char kAudioModuleCategory[] = "Audio Module Class";

// The category field holds the name and a zero byte, or fills all 32 bytes.
void noteIfAudio(std::vector<AudioClass>& classes, std::int32_t index, const unsigned char* cid,
                 const char* category, const char* subCategories = nullptr) {
  // Compares 19 bytes, the 18 letters and the zero, so a longer category that merely begins with
  // this name does not match.
  if (std::memcmp(category, kAudioModuleCategory, sizeof kAudioModuleCategory) != 0) return;
  AudioClass audio{index, {}, {}};
  std::memcpy(audio.cid.data(), cid, 16);
  // The field holds the text and a zero byte, or fills all 128 bytes.
  if (subCategories) audio.subCategories.assign(subCategories, strnlen(subCategories, 128));
  classes.push_back(audio);
}

// Reads class `index` from the best record the factory answers for: the
// Unicode one, then the version-2 one, then the basic one.
void addFullClass(report::ReportBuilder& builder, const Interrogation& held,
                  vst3::IPluginFactory* factory, std::int32_t index,
                  std::vector<AudioClass>* audioClasses) {
  // The Interrogation keeps this pointer as a plain FUnknown; the cast is valid because
  // queryFactory3 supplied it as this type.
  auto* factory3 = static_cast<vst3::IPluginFactory3*>(held.factory3);
  if (factory3) {
    vst3::PClassInfoW info{};
    // A refusal counts for this class alone: it falls through to the older records, and the next
    // class tries Unicode again.
    if (factory3->getClassInfoUnicode(index, &info) == vst3::kResultOk) {
      builder.addFullClass(fullRecord(info));
      if (audioClasses) {
        noteIfAudio(*audioClasses, index, info.cid, info.category, info.subCategories);
      }
      return;
    }
  }
  if (held.factory2) {
    vst3::PClassInfo2 info{};
    // No further fallback from here: a failed call still adds an entry, an empty one, which keeps
    // report positions equal to class indexes.
    held.factory2->getClassInfo2(index, &info);
    builder.addFullClass(fullRecord(info));
    if (audioClasses) {
      noteIfAudio(*audioClasses, index, info.cid, info.category, info.subCategories);
    }
    return;
  }
  vst3::PClassInfo info{};
  factory->getClassInfo(index, &info);
  builder.addFullClass(fullRecord(info));
  if (audioClasses) noteIfAudio(*audioClasses, index, info.cid, info.category);
}

}  // namespace

Id makeInterfaceId(std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4,
                   report::IdLayout layout) {
  Id id{};
  if (layout == report::IdLayout::com) {
    putLittleEndian(&id[0], w1);
    // COM treats w2 as two 16-bit halves, each stored low byte first: 0x156E45AE becomes 6E 15 AE
    // 45, where the other layout has 15 6E 45 AE.
    id[4] = static_cast<unsigned char>(w2 >> 16);
    id[5] = static_cast<unsigned char>(w2 >> 24);
    id[6] = static_cast<unsigned char>(w2);
    id[7] = static_cast<unsigned char>(w2 >> 8);
  } else {
    putBigEndian(&id[0], w1);
    putBigEndian(&id[4], w2);
  }
  // Both layouts store the last eight bytes high byte first, so these lines stand outside the
  // branch.
  putBigEndian(&id[8], w3);
  putBigEndian(&id[12], w4);
  return id;
}

Interrogation interrogateFactory(vst3::IPluginFactory* factory, report::IdLayout layout,
                                 report::BufferAdvice advice, StepTeller tell,
                                 bool listAudioClasses, bool fullRecords) {
  if (tell) tell(stepRecord(kStepInfo));
  // Every record is zero-filled before the call that fills it, so a failed
  // call reads as empty text and an all-zero ID.
  vst3::PFactoryInfo factoryInfo{};
  factory->getFactoryInfo(&factoryInfo);

  Interrogation result;
  result.factory2 = queryFactory2(factory, layout);
  if (fullRecords) result.factory3 = queryFactory3(factory, layout);

  report::ReportBuilder builder(layout, advice);
  if (fullRecords) {
    builder.start(factoryInfo.vendor, {factoryInfo.url, factoryInfo.email, factoryInfo.flags});
  } else {
    builder.start(factoryInfo.vendor);
  }

  // With a count of 0 or less the loop does not run, and the document holds just what start and
  // finish write.
  const std::int32_t count = factory->countClasses();
  builder.reserveEntries(count, result.factory2 ? report::ReportBuilder::EntryKind::extended
                                                : report::ReportBuilder::EntryKind::basic);
  for (std::int32_t index = 0; index < count; ++index) {
    // Told before the module is called, so if that call does not return, the last step told names
    // the class being read.
    if (tell) tell(classStepRecord(index));
    if (fullRecords) {
      addFullClass(builder, result, factory, index,
                   listAudioClasses ? &result.audioClasses : nullptr);
    } else if (result.factory2) {
      // Declared inside the loop so that each class starts from zeros; otherwise a failed call
      // would repeat the previous class's texts.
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

void releaseFactory(vst3::IPluginFactory* factory, vst3::IPluginFactory2* factory2,
                    vst3::FUnknown* factory3) {
  // The extra interfaces go first, while the factory's own reference is still held. factory itself
  // must not be null, and none of the three pointers may be used through these references
  // afterwards.
  if (factory3) factory3->release();
  if (factory2) factory2->release();
  factory->release();
}

}  // namespace scan
