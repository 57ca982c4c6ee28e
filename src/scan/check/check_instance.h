// What the checks share: the class under check with its deep facts, the step
// each call is told as ("class N: NAME [CASE]: CALL"), and a fresh
// instance of the class, created, set up and run as hosts run plug-ins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "report/check_record.h"
#include "report/instance_record.h"
#include "scan/check/process_buffers.h"
#include "scan/deep/deep_scan.h"

namespace scan {

struct CheckContext {
  vst3::IPluginFactory* factory = nullptr;
  const report::InstanceRecord* facts = nullptr;
  const DeepScanSettings* settings = nullptr;
  std::string check;     // the check under way
  std::string caseName;  // and its case, when it has cases

  HostObjects& host() const { return hostObjects(settings->layout); }
  std::string codeName(vst3::tresult code) const {
    return report::resultCodeName(code, settings->layout);
  }
  // Told before each call into the module.
  void tell(const char* call) const;
  // The plug-in's sample size for a run: 32-bit unless it offers only 64.
  bool onlyWide() const { return facts->sample64 && !facts->sample32; }
};

// The channels of each audio bus, as the deep scan read them.
std::vector<std::int32_t> channelsOf(const std::vector<report::BusRecord>& buses);

// A fresh instance of the class: the component and its processor, and our
// handler given to it where it is its own controller. Torn down by its
// destructor as hosts do, unless a call threw: then the objects are in no
// state to be called and are left as they are.
class CheckedInstance {
 public:
  explicit CheckedInstance(CheckContext& context) : context_(context) {}
  ~CheckedInstance();
  CheckedInstance(const CheckedInstance&) = delete;
  CheckedInstance& operator=(const CheckedInstance&) = delete;

  // Created and initialised; false with `failure` said.
  bool create();
  // Its own arrangements set, buses on as hosts turn them on, set up for
  // `rate` and blocks up to `maxFrames`, active and processing.
  bool start(double rate, std::int32_t maxFrames, bool wide);
  // Processing stopped and deactivated.
  void stop();
  // The module threw through its interface: its objects are in no state to
  // be called, and are let go without a call.
  void abandon();
  bool running() const { return processing_; }
  // One block; the result of process.
  vst3::tresult process(ProcessBuffers& buffers, std::int32_t frames, bool withEvents = false);

  std::uint32_t latency();
  std::uint32_t tail();

  vst3::IComponent* component() const { return component_; }
  vst3::IAudioProcessor* processor() const { return processor_; }
  const std::string& failure() const { return failure_; }
  double rate() const { return rate_; }

 private:
  bool fail(const std::string& call, vst3::tresult code);
  void handOverHandler();
  void setOwnArrangements();
  void tearDown();

  CheckContext& context_;
  vst3::IComponent* component_ = nullptr;
  vst3::IAudioProcessor* processor_ = nullptr;
  vst3::IEditController* controller_ = nullptr;  // the component's own, when it is one
  bool initialized_ = false, active_ = false, processing_ = false;
  double rate_ = 0;
  std::string failure_;
};

// The instance the checks that process share, as a host keeps one through a
// session: set up again (deactivated, set up, activated) when a check asks
// for another rate, block size or sample size, and created only when none
// is kept. Plug-ins that prepare per rate (a convolution's impulse
// response, an oversampler's filters) spend far more on a new instance or
// rate than on the audio the checks give them. A check drops it after a
// fault, so that no check measures what an earlier one's fault left.
class SharedInstance {
 public:
  // Running at the setting: the instance kept, restarted when it ran at
  // another; a new one when none is kept. Null with `failure` said.
  CheckedInstance* at(CheckContext& context, double rate, std::int32_t maxFrames, bool wide);
  const std::string& failure() const { return failure_; }
  // Torn down now, as hosts do.
  void drop() { instance_.reset(); }
  // The module threw: let go as it is.
  void abandon();

 private:
  std::unique_ptr<CheckedInstance> instance_;
  std::int32_t maxFrames_ = 0;
  bool wide_ = false;
  std::string failure_;
};

// The arrangements the plug-in said are its own, in bus order.
std::vector<std::uint64_t> arrangementsOf(const std::vector<report::BusRecord>& buses);

}  // namespace scan
