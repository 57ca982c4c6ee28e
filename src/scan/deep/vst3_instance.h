// The part of the VST 3 interface that creating a plug-in as a host does
// needs: the component, processor and controller interfaces the probe calls,
// the host-side interfaces it implements, their records, interface IDs and
// result codes. Declared here from the published layout, like vst3.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/vst3.h"

namespace vst3 {

using bool8 = std::uint8_t;  // 1 = true

// ---------------------------------------------------------------------------
// Interface IDs, as the four 32-bit words from which makeInterfaceId builds
// the bytes in either layout.

struct InterfaceWords {
  // The words stand in the order an ID is written. makeInterfaceId gives w3 and w4 the same byte
  // order in both layouts, while w1 and w2 are reordered for COM, so an ID has to be built for the
  // module's own layout before it is compared or sent.
  std::uint32_t w1, w2, w3, w4;
};

// w1 and w2 are zero here, so both layouts give the same 16 bytes: eight zeros, then C0 00 00 00
// 00 00 00 46.
constexpr InterfaceWords kFUnknownWords = {0x00000000, 0x00000000, 0xC0000000, 0x00000046};
constexpr InterfaceWords kPluginBaseWords = {0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625};
constexpr InterfaceWords kComponentWords = {0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802};
constexpr InterfaceWords kAudioProcessorWords = {0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D};
constexpr InterfaceWords kEditControllerWords = {0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E};
constexpr InterfaceWords kConnectionPointWords = {0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1};
constexpr InterfaceWords kHostApplicationWords = {0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5};
constexpr InterfaceWords kMessageWords = {0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613};
constexpr InterfaceWords kAttributeListWords = {0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4};
constexpr InterfaceWords kComponentHandlerWords = {0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6};
constexpr InterfaceWords kStreamWords = {0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B};
constexpr InterfaceWords kParameterChangesWords = {0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D};
constexpr InterfaceWords kParamValueQueueWords = {0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA};
constexpr InterfaceWords kEventListWords = {0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44};
// The same four words are written out in queryFactory3 in interrogate.cpp; the two have to stay
// equal.
constexpr InterfaceWords kPluginFactory3Words = {0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931};
constexpr InterfaceWords kPlugViewWords = {0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29};
constexpr InterfaceWords kComponentHandler2Words = {0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC};
constexpr InterfaceWords kUnitInfoWords = {0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1};
constexpr InterfaceWords kMidiMappingWords = {0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5};

// ---------------------------------------------------------------------------
// Result codes. 0 and 1 are the same everywhere; the failures are COM's
// codes in Windows modules and small numbers elsewhere, so they follow the
// ID layout, which tells the same two kinds of module apart.

constexpr tresult kResultFalse = 1;

// Host-side objects have to answer from the set that fits the module, because the numbers do not
// carry over: 2 is invalidArgument in one set and no failure code at all in the other. The
// initializers below are positional, so reordering these fields would silently change the codes.
struct ResultCodes {
  tresult noInterface;
  tresult notImplemented;
  tresult invalidArgument;
  tresult internalError;
  tresult notInitialized;
  tresult outOfMemory;
};

// The literals are unsigned and too large for a signed 32-bit result, so each is cast; without the
// casts the braces would reject the narrowing. 0x80004002 becomes -2147467262, hence a test for
// failure has to be "not 0" or an exact match, not "greater than 0".
constexpr ResultCodes kComResultCodes = {
    static_cast<tresult>(0x80004002), static_cast<tresult>(0x80004001),
    static_cast<tresult>(0x80070057), static_cast<tresult>(0x80004005),
    static_cast<tresult>(0x8000FFFF), static_cast<tresult>(0x8007000E)};
// The 3 before the 2 follows the field order: notImplemented is 3 and invalidArgument is 2.
// Counting starts above kResultFalse, which is 1.
constexpr ResultCodes kOtherResultCodes = {-1, 3, 2, 4, 5, 6};

// ---------------------------------------------------------------------------
// Records.

constexpr std::int32_t kMediaAudio = 0;
constexpr std::int32_t kMediaEvent = 1;
constexpr std::int32_t kDirectionInput = 0;
constexpr std::int32_t kDirectionOutput = 1;

// The module writes straight into this record, so a wrong offset would corrupt its neighbours
// without a compile error at the call. The fields need no padding: 12 bytes of integers, 256 of
// name, then 8 more make 276.
struct BusInfo {
  std::int32_t mediaType;
  std::int32_t direction;
  std::int32_t channelCount;
  // 128 two-byte units. The type itself promises no terminator, so a reader should stop at 128
  // units as well as at a zero.
  char16 name[128];
  std::int32_t busType;  // 0 main, 1 aux
  std::uint32_t flags;   // kBusDefaultActive, kBusControlVoltage
};
constexpr std::int32_t kBusTypeAux = 1;
// Both flags are single bits and may be set together, as 3, so test them with & rather than ==.
constexpr std::uint32_t kBusDefaultActive = 1u << 0;
constexpr std::uint32_t kBusControlVoltage = 1u << 1;

// Three 256-byte texts after the 4-byte ID put stepCount at 4 + 768 = 772. The double then falls
// on 776, a multiple of 8, so no padding is needed before it.
struct ParameterInfo {
  std::uint32_t id;
  char16 title[128];
  char16 shortTitle[128];
  char16 units[128];
  // 0 means a continuous parameter; otherwise it counts the steps between states, one fewer than
  // the states. With 3 there are four states, at normalized 0, 1/3, 2/3 and 1.
  std::int32_t stepCount;
  double defaultNormalizedValue;
  std::int32_t unitId;
  std::int32_t flags;
};

// Three 4-byte integers end at 12, and 4 bytes of padding carry sampleRate to 16.
struct ProcessSetup {
  std::int32_t processMode;  // 0 realtime
  std::int32_t symbolicSampleSize;
  // An upper bound agreed in advance: numSamples of a later ProcessData must not exceed it, since
  // the plug-in may size its buffers from it.
  std::int32_t maxSamplesPerBlock;
  double sampleRate;
};
constexpr std::int32_t kSample32 = 0;
constexpr std::int32_t kSample64 = 1;

// One entry per bus. 4 bytes of padding follow numChannels so that the 64-bit flags sit at 8.
struct AudioBusBuffers {
  std::int32_t numChannels;
  // Bit n speaks for channel n, so 3 marks both channels of a stereo bus as silent.
  std::uint64_t silenceFlags;
  void** channelBuffers;  // float** or double**, by the sample size
};

// ProcessData holds just pointers to these two, so the names are enough here; the classes come at
// the end of the header.
class IParameterChanges;
class IEventList;

// The key and chord fields and the two frame rate fields are flattened from small nested records,
// which moves no offset. 4 bytes of padding follow state, and 4 more close the record at 112.
struct ProcessContext {
  // A bit mask telling the plug-in which of the fields below hold real values; a tempo filled in
  // without its bit may be ignored.
  std::uint32_t state;
  double sampleRate;
  std::int64_t projectTimeSamples;
  std::int64_t systemTime;
  std::int64_t continousTimeSamples;
  double projectTimeMusic;
  double barPositionMusic;
  double cycleStartMusic;
  double cycleEndMusic;
  double tempo;
  std::int32_t timeSigNumerator;
  std::int32_t timeSigDenominator;
  std::uint8_t keyNote;
  std::uint8_t rootNote;
  std::int16_t chordMask;
  std::int32_t smpteOffsetSubframes;
  std::uint32_t framesPerSecond;
  std::uint32_t frameRateFlags;
  std::int32_t samplesToNextClock;
};
// To announce both tempo and time signature, state is 1024 + 8192 = 9216.
constexpr std::uint32_t kTempoValid = 1u << 10;
constexpr std::uint32_t kTimeSigValid = 1u << 13;

// Five integers end at 20, padding leads to 24, and seven 8-byte pointers fill the rest up to 80.
struct ProcessData {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t numSamples;
  // numInputs and numOutputs count the entries of the inputs and outputs arrays, which are buses,
  // not channels; the channel count is inside each AudioBusBuffers.
  std::int32_t numInputs;
  std::int32_t numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

// An event of the event lists; only notes are sent. The note sits at offset
// 24 whatever its kind: the other kinds hold pointers, which align the union
// to 8 bytes.
struct NoteOnEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float tuning;
  float velocity;
  std::int32_t length;
  // -1 when the host gives the note no ID; a note-off then matches by channel and pitch.
  std::int32_t noteId;
};

// The order differs from NoteOnEvent: velocity is at offset 4 here and at 8 there, where 4 holds
// tuning. Filling the wrong union member would therefore swap the meaning of the floats.
struct NoteOffEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float velocity;
  std::int32_t noteId;
  float tuning;
};

// The fixed part ends at 20, the union starts at 24 and takes 24 bytes, giving 48.
struct Event {
  std::int32_t busIndex;
  std::int32_t sampleOffset;
  double ppqPosition;
  std::uint16_t flags;  // bit 0: played live
  std::uint16_t type;   // kNoteOn, kNoteOff
  // type says which member is valid, so set it together with the member that is filled.
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    // This member gives the union its alignment and size. The notes align to 4, so without it the
    // union would start at offset 20 and the module would read each note 4 bytes off.
    alignas(8) unsigned char bytes[24];
  };
};
constexpr std::uint16_t kNoteOn = 0;
constexpr std::uint16_t kNoteOff = 1;
constexpr std::uint16_t kEventLive = 1;

// The layout checks stop the build when a field is added, resized or moved. Each one guards memory
// shared with a module built elsewhere, so change the record, not the number.
static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16, "note layouts");
static_assert(sizeof(Event) == 48 && offsetof(Event, flags) == 16 && offsetof(Event, type) == 18 &&
                  offsetof(Event, noteOn) == 24,
              "Event layout");
static_assert(sizeof(BusInfo) == 276 && offsetof(BusInfo, name) == 12 &&
                  offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272,
              "BusInfo layout");
static_assert(sizeof(ParameterInfo) == 792 && offsetof(ParameterInfo, title) == 4 &&
                  offsetof(ParameterInfo, shortTitle) == 260 &&
                  offsetof(ParameterInfo, units) == 516 &&
                  offsetof(ParameterInfo, stepCount) == 772 &&
                  offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
                  offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788,
              "ParameterInfo layout");
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16,
              "ProcessSetup layout");
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, silenceFlags) == 8 &&
                  offsetof(AudioBusBuffers, channelBuffers) == 16,
              "AudioBusBuffers layout");
static_assert(sizeof(ProcessContext) == 112 && offsetof(ProcessContext, sampleRate) == 8 &&
                  offsetof(ProcessContext, tempo) == 72 &&
                  offsetof(ProcessContext, timeSigNumerator) == 80 &&
                  offsetof(ProcessContext, keyNote) == 88 &&
                  offsetof(ProcessContext, smpteOffsetSubframes) == 92 &&
                  offsetof(ProcessContext, framesPerSecond) == 96 &&
                  offsetof(ProcessContext, samplesToNextClock) == 104,
              "ProcessContext layout");
// These offsets need 8-byte pointers: with 4-byte ones inputs would land at 20, so the header
// builds for 64-bit targets alone.
static_assert(sizeof(ProcessData) == 80 && offsetof(ProcessData, inputs) == 24 &&
                  offsetof(ProcessData, processContext) == 72,
              "ProcessData layout");

// ---------------------------------------------------------------------------
// Interfaces the module implements and the probe calls. Slot order is the
// contract; the comments give each slot's number.

class IMessage;
class IBStream;
class IComponentHandler;

// FUnknown fills slots 0 to 2, hence the numbering from 3. None of these classes may gain a
// virtual destructor or another virtual method in between, because that would shift the slots
// after it.
class IPluginBase : public FUnknown {
 public:
  // Comes before other use of the object and is paired with terminate. The context is the host
  // object, which the module can query for interfaces such as IHostApplication.
  virtual tresult initialize(FUnknown* context) = 0;  // 3
  virtual tresult terminate() = 0;                    // 4
};

// Continues the base's table, so its own methods begin at 5.
class IComponent : public IPluginBase {
 public:
  virtual tresult getControllerClassId(unsigned char cid[16]) = 0;                   // 5
  virtual tresult setIoMode(std::int32_t mode) = 0;                                  // 6
  // Its answer bounds the index of getBusInfo and activateBus for the same media and direction:
  // with 2 buses, 0 and 1 are valid.
  virtual std::int32_t getBusCount(std::int32_t media, std::int32_t direction) = 0;  // 7
  virtual tresult getBusInfo(std::int32_t media, std::int32_t direction, std::int32_t index,
                             BusInfo* bus) = 0;             // 8
  virtual tresult getRoutingInfo(void* in, void* out) = 0;  // 9
  virtual tresult activateBus(std::int32_t media, std::int32_t direction, std::int32_t index,
                              bool8 state) = 0;   // 10
  virtual tresult setActive(bool8 state) = 0;     // 11
  virtual tresult setState(IBStream* state) = 0;  // 12
  virtual tresult getState(IBStream* state) = 0;  // 13
};

// A table of its own, not an extension of IComponent. It has to be fetched from the component with
// queryInterface, since a pointer cast would call the wrong slots.
class IAudioProcessor : public FUnknown {
 public:
  // One 64-bit speaker mask per bus, a bit for each speaker, so the number of set bits is the
  // channel count: a mask of 3 is stereo.
  virtual tresult setBusArrangements(std::uint64_t* inputs, std::int32_t inputCount,
                                     std::uint64_t* outputs, std::int32_t outputCount) = 0;  // 3
  virtual tresult getBusArrangement(std::int32_t direction, std::int32_t index,
                                    std::uint64_t* arrangement) = 0;  // 4
  // Yes is 0 and no is kResultFalse, so using the answer as a truth value would turn it round.
  // canResize of the view answers the same way.
  virtual tresult canProcessSampleSize(std::int32_t size) = 0;        // 5
  // A sample count, not a result code. It can change, which the plug-in reports through
  // restartComponent with kLatencyChanged.
  virtual std::uint32_t getLatencySamples() = 0;                      // 6
  // Belongs to the inactive state: setup first, then setActive(1), setProcessing(1) and the
  // process calls, and afterwards setProcessing(0) and setActive(0) in reverse.
  virtual tresult setupProcessing(ProcessSetup* setup) = 0;           // 7
  virtual tresult setProcessing(bool8 state) = 0;                     // 8
  virtual tresult process(ProcessData* data) = 0;                     // 9
  virtual std::uint32_t getTailSamples() = 0;                         // 10
};

// Holds edges, not a size: the width is right - left and the height is bottom - top.
struct ViewRect {
  std::int32_t left, top, right, bottom;
};
static_assert(sizeof(ViewRect) == 16, "ViewRect layout");

class IPlugFrame;

// The editor's view. Asked what it is and how big, never attached: the
// probe opens no window.
class IPlugView : public FUnknown {
 public:
  virtual tresult isPlatformTypeSupported(const char* type) = 0;                         // 3
  // Slots that are not called still have to be declared. Without this one getSize would move to 8,
  // and calling it would run the module's onKeyUp.
  virtual tresult attached(void* parent, const char* type) = 0;                          // 4
  virtual tresult removed() = 0;                                                         // 5
  virtual tresult onWheel(float distance) = 0;                                           // 6
  virtual tresult onKeyDown(char16 key, std::int16_t code, std::int16_t modifiers) = 0;  // 7
  virtual tresult onKeyUp(char16 key, std::int16_t code, std::int16_t modifiers) = 0;    // 8
  virtual tresult getSize(ViewRect* size) = 0;                                           // 9
  virtual tresult onSize(ViewRect* size) = 0;                                            // 10
  virtual tresult onFocus(bool8 state) = 0;                                              // 11
  virtual tresult setFrame(IPlugFrame* frame) = 0;                                       // 12
  virtual tresult canResize() = 0;                                                       // 13
  virtual tresult checkSizeConstraint(ViewRect* size) = 0;                               // 14
};

// Its setState and getState are slots 6 and 7, not 12 and 13 as in IComponent, and they carry the
// controller's own state, separate from the component's.
class IEditController : public IPluginBase {
 public:
  // Takes the stream filled by the component's getState. Writing leaves the position at the end,
  // so seek back to 0 first or the controller reads nothing.
  virtual tresult setComponentState(IBStream* state) = 0;                                    // 5
  virtual tresult setState(IBStream* state) = 0;                                             // 6
  virtual tresult getState(IBStream* state) = 0;                                             // 7
  virtual std::int32_t getParameterCount() = 0;                                              // 8
  virtual tresult getParameterInfo(std::int32_t index, ParameterInfo* info) = 0;             // 9
  // The signature carries no length; the plug-in expects room for 128 units, so a smaller buffer
  // would be overrun.
  virtual tresult getParamStringByValue(std::uint32_t id, double value, char16* text) = 0;   // 10
  virtual tresult getParamValueByString(std::uint32_t id, char16* text, double* value) = 0;  // 11
  // The three methods returning a double have no way to signal failure, so an unknown ID cannot be
  // told from a real value.
  virtual double normalizedParamToPlain(std::uint32_t id, double value) = 0;                 // 12
  virtual double plainParamToNormalized(std::uint32_t id, double value) = 0;                 // 13
  virtual double getParamNormalized(std::uint32_t id) = 0;                                   // 14
  virtual tresult setParamNormalized(std::uint32_t id, double value) = 0;                    // 15
  virtual tresult setComponentHandler(IComponentHandler* handler) = 0;                       // 16
  // May return null when there is no editor; otherwise the caller owns a reference and has to
  // release the view.
  virtual IPlugView* createView(const char* name) = 0;                                       // 17
};

// Units form a tree through parentUnitId, and programListId refers to a ProgramListInfo by its id,
// not by its position.
struct UnitInfo {
  std::int32_t id;            // 0: the root unit
  std::int32_t parentUnitId;  // -1: none
  char16 name[128];
  std::int32_t programListId;  // -1: none
};
struct ProgramListInfo {
  std::int32_t id;
  char16 name[128];
  // Bounds the program argument of getProgramName: 0 to programCount - 1.
  std::int32_t programCount;
};
// Its four fields take 268 bytes, with no padding.
static_assert(sizeof(UnitInfo) == 268 && offsetof(UnitInfo, name) == 8 &&
                  offsetof(UnitInfo, programListId) == 264,
              "UnitInfo layout");
static_assert(sizeof(ProgramListInfo) == 264 && offsetof(ProgramListInfo, name) == 4 &&
                  offsetof(ProgramListInfo, programCount) == 260,
              "ProgramListInfo layout");

class IUnitInfo : public FUnknown {
 public:
  virtual std::int32_t getUnitCount() = 0;                                            // 3
  virtual tresult getUnitInfo(std::int32_t index, UnitInfo* info) = 0;                // 4
  virtual std::int32_t getProgramListCount() = 0;                                     // 5
  // Takes a position, while getProgramName and the calls after it take the list's id. A list at
  // position 0 may have id 7, so read the record first and pass on its id.
  virtual tresult getProgramListInfo(std::int32_t index, ProgramListInfo* info) = 0;  // 6
  virtual tresult getProgramName(std::int32_t listId, std::int32_t program,
                                 char16 name[128]) = 0;  // 7
  virtual tresult getProgramInfo(std::int32_t listId, std::int32_t program, const char* attribute,
                                 char16 value[128]) = 0;                                // 8
  virtual tresult hasProgramPitchNames(std::int32_t listId, std::int32_t program) = 0;  // 9
  virtual tresult getProgramPitchName(std::int32_t listId, std::int32_t program, std::int16_t pitch,
                                      char16 name[128]) = 0;  // 10
  virtual std::int32_t getSelectedUnit() = 0;                 // 11
  virtual tresult selectUnit(std::int32_t unitId) = 0;        // 12
  virtual tresult getUnitByBus(std::int32_t media, std::int32_t direction, std::int32_t bus,
                               std::int32_t channel, std::int32_t* unitId) = 0;  // 13
  virtual tresult setUnitProgramData(std::int32_t listOrUnitId, std::int32_t program,
                                     IBStream* data) = 0;  // 14
};

// 0 from the call: the controller is assigned to the parameter.
class IMidiMapping : public FUnknown {
 public:
  // Read the parameter ID after an answer of 0; for another answer it has no meaning.
  virtual tresult getMidiControllerAssignment(std::int32_t bus, std::int16_t channel,
                                              std::int16_t controller,
                                              std::uint32_t* parameterId) = 0;  // 3
};

class IConnectionPoint : public FUnknown {
 public:
  // Links one direction, so joining component and controller takes two calls, one on each side,
  // and two disconnects.
  virtual tresult connect(IConnectionPoint* other) = 0;     // 3
  virtual tresult disconnect(IConnectionPoint* other) = 0;  // 4
  virtual tresult notify(IMessage* message) = 0;            // 5
};

// ---------------------------------------------------------------------------
// Interfaces the probe implements for the module.

class IHostApplication : public FUnknown {
 public:
  // The array bound is not enforced: the parameter is a pointer, so sizeof gives 8, not 256. An
  // implementation has to limit itself to 128 units including the zero.
  virtual tresult getName(char16 name[128]) = 0;  // 3
  // Both IDs arrive in the module's byte layout, so compare them with IDs built for that layout.
  // The object handed back carries a reference that the module releases.
  virtual tresult createInstance(unsigned char cid[16], unsigned char iid[16],
                                 void** object) = 0;  // 4
};

class IAttributeList : public FUnknown {
 public:
  virtual tresult setInt(const char* id, std::int64_t value) = 0;                          // 3
  virtual tresult getInt(const char* id, std::int64_t* value) = 0;                         // 4
  virtual tresult setFloat(const char* id, double value) = 0;                              // 5
  virtual tresult getFloat(const char* id, double* value) = 0;                             // 6
  virtual tresult setString(const char* id, const char16* text) = 0;                       // 7
  // The size is in bytes, not units: a buffer of 128 units is passed as 256, so halve it before
  // counting characters.
  virtual tresult getString(const char* id, char16* text, std::uint32_t bytes) = 0;        // 8
  virtual tresult setBinary(const char* id, const void* data, std::uint32_t bytes) = 0;    // 9
  // Hands out a pointer instead of filling a buffer; the bytes stay owned by the list and have to
  // remain in place after the call returns.
  virtual tresult getBinary(const char* id, const void** data, std::uint32_t* bytes) = 0;  // 10
};

class IMessage : public FUnknown {
 public:
  // The text belongs to the message, so its storage has to outlive the call.
  virtual const char* getMessageID() = 0;         // 3
  virtual void setMessageID(const char* id) = 0;  // 4
  virtual IAttributeList* getAttributes() = 0;    // 5
};

// An edit arrives as beginEdit, some performEdit calls and endEdit, all with the same parameter
// ID.
class IComponentHandler : public FUnknown {
 public:
  virtual tresult beginEdit(std::uint32_t id) = 0;                       // 3
  virtual tresult performEdit(std::uint32_t id, double normalized) = 0;  // 4
  virtual tresult endEdit(std::uint32_t id) = 0;                         // 5
  // The flags can be combined, so test a bit: 10 & kLatencyChanged gives 8 and reports a latency
  // change.
  virtual tresult restartComponent(std::int32_t flags) = 0;              // 6
};

// Derives from FUnknown, not from IComponentHandler, so its slots restart at 3 and the module
// reaches it through queryInterface.
class IComponentHandler2 : public FUnknown {
 public:
  virtual tresult setDirty(bool8 state) = 0;                // 3
  virtual tresult requestOpenEditor(const char* name) = 0;  // 4
  virtual tresult startGroupEdit() = 0;                     // 5
  virtual tresult finishGroupEdit() = 0;                    // 6
};

// The restart flags, by bit.
constexpr std::int32_t kLatencyChanged = 1 << 3;

class IBStream : public FUnknown {
 public:
  // Fewer bytes than asked for may be delivered, with the true number in done. A module may pass
  // null for done, so an implementation has to check before writing.
  virtual tresult read(void* buffer, std::int32_t bytes, std::int32_t* done) = 0;            // 3
  virtual tresult write(void* buffer, std::int32_t bytes, std::int32_t* done) = 0;           // 4
  // The position is signed and relative to the mode: -4 with kSeekEnd in a stream of 100 bytes
  // leads to 96.
  virtual tresult seek(std::int64_t position, std::int32_t mode, std::int64_t* result) = 0;  // 5
  virtual tresult tell(std::int64_t* position) = 0;                                          // 6
};
constexpr std::int32_t kSeekSet = 0;
constexpr std::int32_t kSeekCurrent = 1;
constexpr std::int32_t kSeekEnd = 2;

// The queue a plug-in asks for to report an output parameter change. Ours
// drops every point and reads no argument; it answers each call with zero
// (id 0, no points, kResultOk).
class IParamValueQueue : public FUnknown {
 public:
  virtual std::uint32_t getParameterId() = 0;                                             // 3
  virtual std::int32_t getPointCount() = 0;                                               // 4
  virtual tresult getPoint(std::int32_t index, std::int32_t* offset, double* value) = 0;  // 5
  virtual tresult addPoint(std::int32_t offset, double value, std::int32_t* index) = 0;   // 6
};

// Used both ways: the module reads the input list through getParameterData and fills the output
// list through addParameterData.
class IParameterChanges : public FUnknown {
 public:
  virtual std::int32_t getParameterCount() = 0;                        // 3
  virtual IParamValueQueue* getParameterData(std::int32_t index) = 0;  // 4
  virtual IParamValueQueue* addParameterData(const std::uint32_t* id,
                                             std::int32_t* index) = 0;  // 5
};

class IEventList : public FUnknown {
 public:
  virtual std::int32_t getEventCount() = 0;                       // 3
  // The pointer is untyped, so the compiler cannot check it; what passes here is a 48-byte Event.
  virtual tresult getEvent(std::int32_t index, void* event) = 0;  // 4
  virtual tresult addEvent(void* event) = 0;                      // 5
};

}  // namespace vst3
