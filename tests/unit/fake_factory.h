// An in-process plug-in factory for the unit tests: notes every call and
// answers as configured.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "scan/interrogate.h"
#include "scan/vst3.h"

namespace testing_support {

using report::IdLayout;
using scan::Id;

// Stands in for a plug-in's factory: each interface call first goes to a replaceable note hook and
// is then answered from the public fields. A test sets those fields before handing the object over
// and afterwards compares the recorded order. The query setting decides whether a caller gets the
// second factory interface, and the two class-record methods fill in different names, so a report
// shows which of them supplied it. References are not counted by addRef and release; whoever
// creates the object owns it.
class FakeFactory : public vst3::IPluginFactory2 {
 public:
  enum class Query { answersOk, okButNull, failsButStores, fails };

  Query query = Query::answersOk;
  std::int32_t count = 2;
  IdLayout layout = IdLayout::com;
  std::vector<std::string> calls;
  // Where each call is noted; by default, `calls`.
  std::function<void(const std::string&)> note = [this](const std::string& call) {
    calls.push_back(call);
  };

  FakeFactory() = default;
  // The default note hook captures this, so a copy would go on writing into the list of the object
  // it came from.
  FakeFactory(const FakeFactory&) = delete;
  FakeFactory& operator=(const FakeFactory&) = delete;

  vst3::tresult queryInterface(const unsigned char* iid, void** object) override {
    note("queryInterface");
    const Id expected =
        scan::makeInterfaceId(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB, layout);
    const bool isFactory2 = std::memcmp(iid, expected.data(), 16) == 0;
    switch (query) {
      case Query::answersOk:
        *object = isFactory2 ? this : nullptr;
        return isFactory2 ? vst3::kResultOk : 1;
      case Query::okButNull:
        *object = nullptr;
        return vst3::kResultOk;
      // Pairs a usable pointer with a failure code, which shows whether a caller goes by the
      // result or by the pointer.
      case Query::failsButStores:
        *object = this;
        return -1;
      case Query::fails:
        return 1;
    }
    return 1;
  }
  std::uint32_t addRef() override {
    note("addRef");
    return 2;
  }
  std::uint32_t release() override {
    note("release");
    return 1;
  }
  vst3::tresult getFactoryInfo(vst3::PFactoryInfo* info) override {
    note("getFactoryInfo");
    std::strcpy(info->vendor, "Fake \"Co\"");
    std::strcpy(info->url, "not read");
    return vst3::kResultOk;
  }
  std::int32_t countClasses() override {
    note("countClasses");
    return count;
  }
  vst3::tresult getClassInfo(std::int32_t index, vst3::PClassInfo* info) override {
    note("getClassInfo " + std::to_string(index));
    // Index 1 gives an ID ending in 01; the other fifteen bytes stay as the caller left them.
    info->cid[15] = static_cast<unsigned char>(index);
    std::strcpy(info->category, "Audio Module Class");
    std::strcpy(info->name, "Basic");
    return vst3::kResultOk;
  }
  vst3::tresult createInstance(const char*, const char*, void**) override {
    note("createInstance");
    return 1;
  }
  vst3::tresult getClassInfo2(std::int32_t index, vst3::PClassInfo2* info) override {
    note("getClassInfo2 " + std::to_string(index));
    info->cid[15] = static_cast<unsigned char>(index);
    std::strcpy(info->category, "Audio Module Class");
    std::strcpy(info->name, "Extended");
    std::strcpy(info->subCategories, "Fx");
    std::strcpy(info->version, "2.0");
    std::strcpy(info->sdkVersion, "not read");
    return vst3::kResultOk;
  }
};

}  // namespace testing_support
