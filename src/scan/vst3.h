// The part of the VST 3 module interface that the probe calls: the factory
// interfaces by slot, the four records it reads, and the entry point types.
// Declared here from the published layout; nothing else of the standard is used.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst3 {

using tresult = std::int32_t;
constexpr tresult kResultOk = 0;

using InterfaceId = unsigned char[16];
using char16 = char16_t;  // one UTF-16 unit

struct PFactoryInfo {
  char vendor[64];
  char url[256];
  char email[128];
  std::int32_t flags;
};

struct PClassInfo {
  unsigned char cid[16];
  std::int32_t cardinality;
  char category[32];
  char name[64];
};

struct PClassInfo2 {
  unsigned char cid[16];
  std::int32_t cardinality;
  char category[32];
  char name[64];
  std::uint32_t classFlags;
  char subCategories[128];
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};

static_assert(sizeof(PFactoryInfo) == 452, "PFactoryInfo layout");
static_assert(sizeof(PClassInfo) == 116 && offsetof(PClassInfo, category) == 20 &&
                  offsetof(PClassInfo, name) == 52,
              "PClassInfo layout");
static_assert(sizeof(PClassInfo2) == 440 && offsetof(PClassInfo2, subCategories) == 120 &&
                  offsetof(PClassInfo2, vendor) == 248 && offsetof(PClassInfo2, version) == 312,
              "PClassInfo2 layout");

// The third factory's record: the second's in UTF-16 where it names.
struct PClassInfoW {
  unsigned char cid[16];
  std::int32_t cardinality;
  char category[32];
  char16 name[64];
  std::uint32_t classFlags;
  char subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};
static_assert(sizeof(PClassInfoW) == 696 && offsetof(PClassInfoW, cardinality) == 16 &&
                  offsetof(PClassInfoW, category) == 20 && offsetof(PClassInfoW, name) == 52 &&
                  offsetof(PClassInfoW, classFlags) == 180 &&
                  offsetof(PClassInfoW, subCategories) == 184 &&
                  offsetof(PClassInfoW, vendor) == 312 && offsetof(PClassInfoW, version) == 440 &&
                  offsetof(PClassInfoW, sdkVersion) == 568,
              "PClassInfoW layout");

// The interface tables. Slot order is the contract with the module; no
// destructor, since the module's objects die through release().
class FUnknown {
 public:
  virtual tresult queryInterface(const unsigned char* iid, void** object) = 0;  // slot 0
  virtual std::uint32_t addRef() = 0;                                           // slot 1
  virtual std::uint32_t release() = 0;                                          // slot 2
};

class IPluginFactory : public FUnknown {
 public:
  virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;                               // slot 3
  virtual std::int32_t countClasses() = 0;                                              // slot 4
  virtual tresult getClassInfo(std::int32_t index, PClassInfo* info) = 0;               // slot 5
  virtual tresult createInstance(const char* cid, const char* iid, void** object) = 0;  // slot 6
};

class IPluginFactory2 : public IPluginFactory {
 public:
  virtual tresult getClassInfo2(std::int32_t index, PClassInfo2* info) = 0;  // slot 7
};

// The third factory: class records in UTF-16, and the host context. Its
// slots follow the second factory's getClassInfo2 (7) directly, as the real
// plug-ins lay them out.
class IPluginFactory3 : public IPluginFactory2 {
 public:
  virtual tresult getClassInfoUnicode(std::int32_t index, PClassInfoW* info) = 0;  // slot 8
  virtual tresult setHostContext(FUnknown* context) = 0;                           // slot 9
};

// Exported entry points.
using GetPluginFactoryProc = IPluginFactory* (*)();

}  // namespace vst3
