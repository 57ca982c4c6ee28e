#include "scan/deep/deep_scan.h"

#include <string>
#include <vector>

#include "scan/deep/class_role.h"

namespace scan {

// The class's facts are handed to `beforeTeardown` as soon as they are
// known, so a teardown that breaks costs none of them. A class whose module
// threw through its interface is left as it is: its objects are in no state
// to be called again.
report::InstanceRecord scanInstance(vst3::IPluginFactory* factory, std::int32_t classIndex,
                                    const Id& cid, const DeepScanSettings& settings,
                                    RecordSink beforeTeardown, const std::string& subCategories) {
  HostedClass hosted(factory, classIndex, cid, settings);
  report::InstanceRecord& record = hosted.record();
  bool walked = true;
  try {
    if (hosted.bringUp()) {
      hosted.processSilence();
      hosted.deactivate();
      hosted.readControllerFacts();
    }
  } catch (...) {
    record.created = false;
    record.failedCall = hosted.lastCall();
    record.failedCode = "exception";
    walked = false;
  }
  hosted.takeRequests();
  // Buses are known only of a class that came up.
  if (record.created) {
    const ClassRole role = classRole(subCategories, record);
    record.role = role.role;
    if (!role.problem.empty()) record.findings.push_back({"role", {}, role.problem});
  }
  if (beforeTeardown) beforeTeardown(record, settings);
  if (walked) hosted.tearDown();
  return std::move(record);
}

namespace {

LineWriter lineWriter = nullptr;

void writeRecord(const report::InstanceRecord& record, const DeepScanSettings& settings) {
  lineWriter(report::instanceRecordText(record, settings.layout));
}

}  // namespace

// What the factory answers is not examined: a host goes on either way.
void offerHostContext(vst3::IPluginFactory* factory, const DeepScanSettings& settings) {
  HostObjects& host = hostObjects(settings.layout);
  if (settings.reclaimFaults) settings.reclaimFaults();
  if (settings.tell) settings.tell(stepRecord(kStepDeepHostContext));
  const Id iid = makeInterfaceId(vst3::kPluginFactory3Words.w1, vst3::kPluginFactory3Words.w2,
                                 vst3::kPluginFactory3Words.w3, vst3::kPluginFactory3Words.w4,
                                 settings.layout);
  void* object = nullptr;
  if (factory->queryInterface(iid.data(), &object) != vst3::kResultOk || !object) return;
  auto* factory3 = static_cast<vst3::IPluginFactory3*>(object);
  factory3->setHostContext(&host.application);
  factory3->release();
}

void scanInstances(vst3::IPluginFactory* factory, const std::vector<AudioClass>& classes,
                   const DeepScanSettings& settings, LineWriter write) {
  lineWriter = write;
  offerHostContext(factory, settings);
  for (const AudioClass& audio : classes) {
    const report::InstanceRecord record =
        scanInstance(factory, audio.index, audio.cid, settings, writeRecord, audio.subCategories);
    // A class whose walk threw was not torn down: it has no teardown line.
    if (record.failedCode != "exception") write(report::teardownText(record));
    if (settings.checks && record.created) settings.checks(factory, record, settings, write);
  }
  write(report::deepEndText(static_cast<std::int32_t>(classes.size())));
}

}  // namespace scan
