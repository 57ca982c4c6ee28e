// Turns a module's plug-in factory into the finished report document.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "report/report.h"
#include "scan/steps.h"
#include "scan/vst3.h"

namespace scan {

using Id = std::array<unsigned char, 16>;

// The 16 bytes of an interface or class ID built from four 32-bit words.
Id makeInterfaceId(std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4,
                   report::IdLayout layout);

// A class the deep scan creates: its place in the report and its ID.
struct AudioClass {
  std::int32_t index;
  Id cid;
  std::string subCategories;  // the second factory's, "Fx|Dynamics"; empty without it
};

struct Interrogation {
  std::string document;                       // one JSON object, no line end
  vst3::IPluginFactory2* factory2 = nullptr;  // held until releaseFactory
  vst3::FUnknown* factory3 = nullptr;         // the Unicode records' interface, likewise
  std::vector<AudioClass> audioClasses;       // only when asked for
};

// Reads the vendor and every class record, appending each entry as it is read.
// Makes no release; the factory stays borrowed from the caller.
// `advice` is told of the document's buffer once it is sized from the count;
// `tell` of each step as it begins: the info, then each class record.
// With `listAudioClasses`, the classes of category "Audio Module Class" are
// listed too, in the report's order. With `fullRecords`, the report holds
// the whole of each record (report.h), each class read from its Unicode
// record where the factory offers those and answers for the class.
Interrogation interrogateFactory(vst3::IPluginFactory* factory, report::IdLayout layout,
                                 report::BufferAdvice advice = nullptr, StepTeller tell = nullptr,
                                 bool listAudioClasses = false, bool fullRecords = false);

// Releases the Unicode records' interface and the version-2 one, each if
// held, then the factory: once each.
void releaseFactory(vst3::IPluginFactory* factory, vst3::IPluginFactory2* factory2,
                    vst3::FUnknown* factory3 = nullptr);

}  // namespace scan
