/*
 * Turns the plain data gathered about one module instance into JSON objects, without a line end.
 * The text functions at the end each open an object, and the helpers append keys and values to
 * that same string, from instanceRecordText down through appendWhatItOffers to the buses, the
 * controller and the parameters. No helper looks at what stands before it, so the code that joins
 * two fields must place the comma. The layout is handed down to wherever a class ID is written.
 * Result codes in the record are text already; resultCodeName is there for callers to make that
 * text.
 */
#include "report/instance_record.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "text/utf8.h"

namespace report {
namespace {

// A result code and its name. The code is signed, as the results it is compared with are, which is
// why the COM values are cast.
struct KnownCode {
  std::int32_t code;
  const char* name;
};

// The failures by kind of module; 0 and 1 are the same in both.
constexpr KnownCode kComCodes[] = {{static_cast<std::int32_t>(0x80004002), "kNoInterface"},
                                   {static_cast<std::int32_t>(0x80004001), "kNotImplemented"},
                                   {static_cast<std::int32_t>(0x80070057), "kInvalidArgument"},
                                   {static_cast<std::int32_t>(0x80004005), "kInternalError"},
                                   {static_cast<std::int32_t>(0x8000FFFF), "kNotInitialized"},
                                   {static_cast<std::int32_t>(0x8007000E), "kOutOfMemory"}};
// Must have as many entries as kComCodes: resultCodeName picks one of the two arrays in a single
// expression, which works as a range only while both have the same type, length included.
constexpr KnownCode kOtherCodes[] = {{-1, "kNoInterface"},    {3, "kNotImplemented"},
                                     {2, "kInvalidArgument"}, {4, "kInternalError"},
                                     {5, "kNotInitialized"},  {6, "kOutOfMemory"}};

// A whole speaker mask, matched exactly and not bit by bit: 0x33 is L, R, Ls and Rs, hence
// "quadro". Two masks share the name "7.1", so the name alone does not give the mask back.
struct NamedLayout {
  std::uint64_t bits;
  const char* name;
};

// Speaker bits: L 0, R 1, C 2, LFE 3, Ls 4, Rs 5, Lc 6, Rc 7, Cs 8, Sl 9,
// Sr 10; mono has a bit of its own (19).
constexpr NamedLayout kLayouts[] = {
    {1u << 19, "mono"}, {0x3, "stereo"}, {0x7, "LCR"},   {0x33, "quadro"}, {0x37, "5.0"},
    {0x3F, "5.1"},      {0x13F, "6.1"},  {0x637, "7.0"}, {0xFF, "7.1"},    {0x63F, "7.1"},
};

// The key is written without escaping, so it must be plain text with no quote, backslash or
// control character.
void appendKey(std::string& out, const char* key) {
  out += '"';
  out += key;
  out += "\":";
}

void appendText(std::string& out, const char* key, const std::string& text) {
  appendKey(out, key);
  appendQuotedField(out, text.data(), text.size());
}

void appendBool(std::string& out, const char* key, bool value) {
  appendKey(out, key);
  out += value ? "true" : "false";
}

// For integers. A double would compile too, but std::to_string would cut it to six decimals and
// write NaN as a bare word; appendDouble is for those.
template <typename Number>
void appendNumber(std::string& out, const char* key, Number value) {
  appendKey(out, key);
  out += std::to_string(value);
}

// JSON has no NaN or infinity: a module's default that is one reads as null.
void appendDouble(std::string& out, const char* key, double value) {
  appendKey(out, key);
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[32];
  // 17 significant digits let a reader get back the very same double, so 0.1 is written as
  // 0.10000000000000001. The longest such text, with sign and exponent, is 24 characters and fits.
  std::snprintf(digits, sizeof digits, "%.17g", value);
  out += digits;
}

void appendId(std::string& out, const char* key, const unsigned char id[16], IdLayout layout) {
  appendKey(out, key);
  out += '"' + formatClassId(id, layout) + '"';
}

void appendBus(std::string& out, const BusRecord& bus) {
  out += '{';
  appendText(out, "name", bus.name);
  out += ',';
  appendNumber(out, "channels", bus.channels);
  out += ",\"type\":";
  out += bus.aux ? "\"aux\"" : "\"main\"";
  out += ',';
  appendBool(out, "defaultActive", bus.defaultActive);
  out += ',';
  appendBool(out, "controlVoltage", bus.controlVoltage);
  // Both keys are left out when the arrangement is not known. A known mask that kLayouts lacks
  // keeps its number and gets an empty layout name.
  if (bus.hasArrangement) {
    out += ',';
    appendNumber(out, "arrangement", bus.arrangement);
    out += ',';
    appendText(out, "layout", arrangementName(bus.arrangement));
  }
  out += '}';
}

void appendBuses(std::string& out, const char* key, const std::vector<BusRecord>& buses) {
  appendKey(out, key);
  out += '[';
  for (std::size_t i = 0; i < buses.size(); ++i) {
    if (i) out += ',';
    appendBus(out, buses[i]);
  }
  out += ']';
}

struct FlagName {
  std::int32_t bit;
  const char* name;
};
// Bits without an entry here are left out of the record, unlike the restart flags, which list them
// by number. Flags of 0x10001 give "automate" and "bypass".
constexpr FlagName kParameterFlags[] = {
    {1 << 0, "automate"}, {1 << 1, "readOnly"},       {1 << 2, "wrap"},   {1 << 3, "list"},
    {1 << 4, "hidden"},   {1 << 15, "programChange"}, {1 << 16, "bypass"}};

void appendParameter(std::string& out, const ParameterRecord& parameter) {
  out += '{';
  appendNumber(out, "id", parameter.id);
  out += ',';
  appendText(out, "title", parameter.title);
  out += ',';
  appendText(out, "shortTitle", parameter.shortTitle);
  out += ',';
  appendText(out, "units", parameter.units);
  out += ',';
  appendNumber(out, "stepCount", parameter.stepCount);
  out += ',';
  appendDouble(out, "default", parameter.defaultNormalized);
  out += ',';
  appendNumber(out, "unitId", parameter.unitId);
  out += ",\"flags\":[";
  bool first = true;
  for (const FlagName& flag : kParameterFlags) {
    if (!(parameter.flags & flag.bit)) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += flag.name;
    out += '"';
  }
  out += "]}";
}

// The restart flags by bit, as the interface names them.
constexpr const char* kRestartFlags[] = {
    "reloadComponent",       "ioChanged",          "paramValuesChanged",
    "latencyChanged",        "paramTitlesChanged", "midiCCAssignmentChanged",
    "noteExpressionChanged", "ioTitlesChanged",    "prefetchableSupportChanged",
    "routingInfoChanged"};

// Named flags, then any other bit as "bit N".
void appendRestartFlags(std::string& out, std::int32_t flags) {
  // Flags of 0x1005 have bits 0, 2 and 12 set and give "reloadComponent", "paramValuesChanged" and
  // "bit 12".
  out += "\"flags\":[";
  bool first = true;
  for (int bit = 0; bit < 32; ++bit) {
    // Tested unsigned, so that bit 31 can be shifted to and checked like the others.
    if (!(static_cast<std::uint32_t>(flags) & (1u << bit))) continue;
    if (!first) out += ',';
    first = false;
    // A name's place in the table is its bit number, so a new name can only go at the position of
    // its bit.
    const std::size_t named = sizeof kRestartFlags / sizeof kRestartFlags[0];
    out += '"';
    out += static_cast<std::size_t>(bit) < named ? std::string(kRestartFlags[bit])
                                                 : "bit " + std::to_string(bit);
    out += '"';
  }
  out += ']';
}

void appendRestartRequests(std::string& out, const std::vector<RestartRequest>& requests) {
  out += "\"restartRequests\":[";
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i) out += ',';
    out += '{';
    appendText(out, "call", requests[i].call);
    out += ',';
    appendRestartFlags(out, requests[i].flags);
    out += ',';
    appendNumber(out, "count", requests[i].count);
    out += '}';
  }
  out += ']';
}

// An empty code or problem means there is none, and its key is then left out.
void appendFinding(std::string& out, const Finding& finding) {
  out += '{';
  appendText(out, "call", finding.call);
  if (!finding.code.empty()) {
    out += ',';
    appendText(out, "code", finding.code);
  }
  if (!finding.problem.empty()) {
    out += ',';
    appendText(out, "problem", finding.problem);
  }
  out += '}';
}

const char* controllerKindName(ControllerKind kind) {
  switch (kind) {
    case ControllerKind::same:
      return "same";
    case ControllerKind::separate:
      return "separate";
    // Covers ControllerKind's remaining case and keeps any unexpected value from leaving the JSON
    // without a kind.
    default:
      return "none";
  }
}

void appendController(std::string& out, const InstanceRecord& record, IdLayout layout) {
  out += "\"controller\":{\"kind\":\"";
  out += controllerKindName(record.controller);
  out += '"';
  // Depends on its own flag and not on `created`, so a controller that could not be created can
  // still be told by its ID.
  if (record.hasControllerCid) {
    out += ',';
    appendId(out, "cid", record.controllerCid, layout);
  }
  out += ',';
  appendBool(out, "created", record.controllerCreated);
  out += ',';
  appendBool(out, "connected", record.connected);
  out += '}';
}

void appendParameters(std::string& out, const InstanceRecord& record) {
  // The count comes from the record and not from the list's length; nothing here makes the two
  // agree.
  appendNumber(out, "parameterCount", record.parameterCount);
  out += ",\"parameters\":[";
  for (std::size_t i = 0; i < record.parameters.size(); ++i) {
    if (i) out += ',';
    appendParameter(out, record.parameters[i]);
  }
  out += ']';
}

// Writes fields only, without braces, into the object its caller has opened. The optional fields
// bring their own trailing comma, because the controller that follows them is always written.
void appendWhatItOffers(std::string& out, const InstanceRecord& record, IdLayout layout) {
  appendBuses(out, "audioInputs", record.audioInputs);
  out += ',';
  appendBuses(out, "audioOutputs", record.audioOutputs);
  out += ',';
  appendBuses(out, "eventInputs", record.eventInputs);
  out += ',';
  appendBuses(out, "eventOutputs", record.eventOutputs);
  out += ",\"sampleSizes\":[";
  // Both sizes give [32,64], and neither gives an empty array.
  out += record.sample32 ? (record.sample64 ? "32,64" : "32") : (record.sample64 ? "64" : "");
  out += "],";
  if (record.activated) {
    appendNumber(out, "latency", record.latency);
    out += ',';
    appendNumber(out, "tail", record.tail);
    out += ',';
  }
  // A negative size means no state was measured; a state of 0 bytes is a result and is written.
  if (record.stateBytes >= 0) {
    appendNumber(out, "stateBytes", record.stateBytes);
    out += ',';
  }
  appendController(out, record, layout);
  out += ',';
  appendParameters(out, record);
  out += ',';
  appendBool(out, "editor", record.editor);
  out += ',';
  appendRestartRequests(out, record.restartRequests);
  out += ",\"editsOnLoad\":[";
  for (std::size_t i = 0; i < record.editsOnLoad.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(record.editsOnLoad[i]);
  }
  out += ']';
}

}  // namespace

// Up to the first zero unit: the field's own end, or its capacity.
std::string utf8FromUtf16(const char16_t* text, std::size_t capacity) {
  // The capacity is checked before the unit is read, so a field filled to its end without a zero
  // is not read past.
  std::size_t length = 0;
  while (length < capacity && text[length] != 0) ++length;
  std::string out;
  text::utf16ToUtf8(std::u16string_view(text, length), out);
  return out;
}

// 0 and 1 are answered first, as neither table holds them. The same number can mean different
// things by layout: -1 is "kNoInterface" outside COM, but with the COM layout it matches nothing
// and comes back as "-1".
std::string resultCodeName(std::int32_t code, IdLayout layout) {
  if (code == 0) return "kResultOk";
  if (code == 1) return "kResultFalse";
  for (const KnownCode& known : layout == IdLayout::com ? kComCodes : kOtherCodes) {
    if (known.code == code) return known.name;
  }
  return std::to_string(code);
}

std::string arrangementName(std::uint64_t arrangement) {
  for (const NamedLayout& known : kLayouts) {
    if (known.bits == arrangement) return known.name;
  }
  return {};
}

std::string instanceRecordText(const InstanceRecord& record, IdLayout layout) {
  std::string out = "{";
  appendNumber(out, "class", record.classIndex);
  out += ',';
  appendId(out, "cid", record.cid, layout);
  out += ",\"instance\":";
  // Only a failure names the call and its code. The fields after it are written either way, from
  // whatever the record holds, so a reader finds the same required keys in both cases.
  if (record.created) {
    out += "\"ok\"";
  } else {
    out += "\"failed\",";
    appendText(out, "call", record.failedCall);
    out += ',';
    appendText(out, "code", record.failedCode);
  }
  out += ',';
  appendWhatItOffers(out, record, layout);
  out += ",\"findings\":[";
  for (std::size_t i = 0; i < record.findings.size(); ++i) {
    if (i) out += ',';
    appendFinding(out, record.findings[i]);
  }
  out += "]}";
  return out;
}

std::string teardownText(const InstanceRecord& record) {
  std::string out = "{";
  appendNumber(out, "class", record.classIndex);
  // An empty call is the sign of success; teardownCode is not looked at then.
  if (record.teardownCall.empty()) return out + ",\"teardown\":\"ok\"}";
  out += ",\"teardown\":\"failed\",";
  appendText(out, "call", record.teardownCall);
  out += ',';
  appendText(out, "code", record.teardownCode);
  return out + "}";
}

// The name must not be null, since a std::string is made from it.
std::string entryRefusedText(const char* entryName) {
  std::string out = "{";
  appendText(out, "entryRefused", entryName);
  return out + "}";
}

std::string deepEndText(std::int32_t classes) {
  return "{\"deepEnd\":" + std::to_string(classes) + "}";
}

}  // namespace report
