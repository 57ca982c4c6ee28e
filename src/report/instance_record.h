// The JSON text of the deep scan: one record a plug-in class, told as the
// class is created, run and torn down as a host would, and the line that
// closes the deep part. Plain data in, text out; knows nothing of modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/report.h"

namespace report {

// UTF-8 for UTF-16 text of at most `capacity` units, ending at the first zero
// unit. A unit that is no part of a whole character (a lone or reversed
// surrogate) becomes U+FFFD.
std::string utf8FromUtf16(const char16_t* text, std::size_t capacity);

// A call's result as the record tells it: the plain name of a known code for
// the module's kind, else the number in decimal.
std::string resultCodeName(std::int32_t code, IdLayout layout);

struct BusRecord {
  std::string name;
  std::int32_t channels = 0;
  bool aux = false;
  bool defaultActive = false;
  bool controlVoltage = false;
  bool hasArrangement = false;  // audio buses whose getBusArrangement succeeded
  std::uint64_t arrangement = 0;
};

// The common speaker layouts by name, where the bits match one; else empty.
std::string arrangementName(std::uint64_t arrangement);

struct ParameterRecord {
  std::uint32_t id = 0;
  std::string title;
  std::string shortTitle;
  std::string units;
  std::int32_t stepCount = 0;
  double defaultNormalized = 0;
  std::int32_t unitId = 0;
  std::int32_t flags = 0;
};

// A call that said failure where success was due (`code`), or something the
// class did that a host would trip over (`problem`), or both.
struct Finding {
  std::string call;
  std::string code;
  std::string problem;
};

// A restart a class asked the host for: its flags, the host's call under way
// when it came, and how often the same was asked there.
struct RestartRequest {
  std::int32_t flags = 0;
  std::string call;
  std::int32_t count = 0;
};

enum class ControllerKind { none, same, separate };

struct InstanceRecord {
  std::int32_t classIndex = 0;  // the class's place in the report's list
  unsigned char cid[16] = {};
  bool created = false;    // true once created, initialised and activated
  std::string failedCall;  // why not, when not: the call and its result
  std::string failedCode;

  std::vector<BusRecord> audioInputs, audioOutputs, eventInputs, eventOutputs;
  bool sample32 = false, sample64 = false;
  bool activated = false;  // whether `latency` and `tail` were read
  std::uint32_t latency = 0, tail = 0;
  std::int64_t stateBytes = -1;  // -1: getState was not called or failed

  ControllerKind controller = ControllerKind::none;
  unsigned char controllerCid[16] = {};
  bool hasControllerCid = false;
  bool controllerCreated = false;
  bool connected = false;

  std::int32_t parameterCount = 0;  // what getParameterCount said
  std::vector<ParameterRecord> parameters;
  bool editor = false;

  std::vector<RestartRequest> restartRequests;
  std::vector<std::uint32_t> editsOnLoad;  // parameters edited as the state was handed over

  std::vector<Finding> findings;

  // The teardown's outcome: empty when every call of it returned; else the
  // call that did not and what it did ("exception").
  std::string teardownCall;
  std::string teardownCode;
};

// One line of JSON, no line end.
std::string instanceRecordText(const InstanceRecord& record, IdLayout layout);
// The teardown's line, after the record: {"class":N,"teardown":"ok"}, or
// "failed" with the call and its code.
std::string teardownText(const InstanceRecord& record);
// The deep part's only line but the closing one when the module's entry
// point returned false: {"entryRefused":NAME}. No class is created then.
std::string entryRefusedText(const char* entryName);
// The closing line: the deep part ran to its end over `classes` classes.
std::string deepEndText(std::int32_t classes);

}  // namespace report
