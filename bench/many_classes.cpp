// A plug-in module whose factory offers as many classes as the environment
// variable VSTCENSUS_BENCH_CLASSES says (1000 when unset), each with every
// text field filled: by default to its capacity less the terminating zero,
// the largest entry a well-behaved module can make; with
// VSTCENSUS_BENCH_FIELDS=short, with texts as long as real plug-ins' are.
// Records are made on demand from one template, so loading costs the same
// for any count.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scan/vst3.h"

#ifdef _WIN32
#define BENCH_EXPORT extern "C" __declspec(dllexport)
#else
#define BENCH_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The version-2 factory ID in this platform's byte order (COM on Windows,
// all words most significant byte first elsewhere).
#ifdef _WIN32
const unsigned char kFactory2Id[16] = {0x50, 0xB6, 0x07, 0x00, 0x4B, 0xF2, 0x0B, 0x4C,
                                       0xA4, 0x64, 0xED, 0xB9, 0xF0, 0x0B, 0x2A, 0xBB};
#else
const unsigned char kFactory2Id[16] = {0x00, 0x07, 0xB6, 0x50, 0xF2, 0x4B, 0x4C, 0x0B,
                                       0xA4, 0x64, 0xED, 0xB9, 0xF0, 0x0B, 0x2A, 0xBB};
#endif

bool fullFields() {
  const char* fields = std::getenv("VSTCENSUS_BENCH_FIELDS");
  return !fields || std::strcmp(fields, "short") != 0;
}

// `text`, then (for full fields) letters up to capacity - 1, then zeros.
template <std::size_t capacity>
void fill(char (&field)[capacity], const char* text, bool full) {
  std::size_t i = 0;
  for (; text[i] != '\0' && i + 1 < capacity; ++i) field[i] = text[i];
  for (; full && i + 1 < capacity; ++i) field[i] = static_cast<char>('a' + i % 26);
  for (; i < capacity; ++i) field[i] = '\0';
}

void putDecimal(char* end, std::uint32_t value, int digits) {
  for (int i = 1; i <= digits; ++i, value /= 10) end[-i] = static_cast<char>('0' + value % 10);
}

class ManyClassesFactory : public vst3::IPluginFactory2 {
 public:
  ManyClassesFactory(std::int32_t count, bool full) : count_(count), full_(full) {
    fill(template_.category, "Audio Module Class", full);
    // Room at the end of the name for the class index.
    fill(template_.name, full ? "Bench Class " : "Bench Class 00000000", full);
    nameEnd_ = std::strlen(template_.name);
    fill(template_.subCategories, "Fx|Dynamics|Mono", full);
    fill(template_.vendor, "vstcensus bench", full);
    fill(template_.version, "1.0.0", full);
    fill(template_.sdkVersion, "VST 3.7.0", false);
    template_.cardinality = 0x7FFFFFFF;
    std::memcpy(template_.cid, "BENCHMARK-CLASS-", 16);
  }

  vst3::tresult queryInterface(const unsigned char* iid, void** object) override {
    if (std::memcmp(iid, kFactory2Id, 16) != 0) {
      *object = nullptr;
      return 1;
    }
    *object = static_cast<vst3::IPluginFactory2*>(this);
    return vst3::kResultOk;
  }
  std::uint32_t addRef() override { return 1; }
  std::uint32_t release() override { return 1; }  // lives as long as the module

  vst3::tresult getFactoryInfo(vst3::PFactoryInfo* info) override {
    fill(info->vendor, "vstcensus bench", full_);
    fill(info->url, "https://example.invalid/", full_);
    fill(info->email, "bench@example.invalid", full_);
    info->flags = 0;
    return vst3::kResultOk;
  }
  std::int32_t countClasses() override { return count_; }
  vst3::tresult getClassInfo(std::int32_t index, vst3::PClassInfo* info) override {
    if (index < 0 || index >= count_) return 1;
    std::memcpy(info->cid, template_.cid, 16);
    info->cardinality = template_.cardinality;
    std::memcpy(info->category, template_.category, sizeof info->category);
    std::memcpy(info->name, template_.name, sizeof info->name);
    putDecimal(reinterpret_cast<char*>(info->cid) + 16, static_cast<std::uint32_t>(index), 8);
    putDecimal(info->name + nameEnd_, static_cast<std::uint32_t>(index), 8);
    return vst3::kResultOk;
  }
  vst3::tresult createInstance(const char*, const char*, void** object) override {
    *object = nullptr;
    return 1;
  }
  vst3::tresult getClassInfo2(std::int32_t index, vst3::PClassInfo2* info) override {
    if (index < 0 || index >= count_) return 1;
    *info = template_;
    // Distinct IDs and names: the last eight characters are the index.
    putDecimal(reinterpret_cast<char*>(info->cid) + 16, static_cast<std::uint32_t>(index), 8);
    putDecimal(info->name + nameEnd_, static_cast<std::uint32_t>(index), 8);
    return vst3::kResultOk;
  }

 private:
  std::int32_t count_;
  bool full_;
  vst3::PClassInfo2 template_{};
  std::size_t nameEnd_ = 0;
};

std::int32_t classCount() {
  const char* text = std::getenv("VSTCENSUS_BENCH_CLASSES");
  return text ? static_cast<std::int32_t>(std::strtol(text, nullptr, 10)) : 1000;
}

}  // namespace

BENCH_EXPORT vst3::IPluginFactory* GetPluginFactory() {
  static ManyClassesFactory factory(classCount(), fullFields());
  return &factory;
}
