/*
 * Decides what kind of plug-in a class is from two sources: the words of its sub-categories and
 * the buses its instance showed. The words are split at the bars and searched for a known role,
 * which is then held against the buses. A named role stands even when the buses contradict it, and
 * the contradiction is returned beside it as a sentence. Without a known word, the buses alone
 * give the role, which may be empty.
 */
#include "scan/deep/class_role.h"

#include <vector>

namespace scan {
namespace {

// Empty pieces are dropped: "Fx||Delay" gives "Fx" and "Delay", and an empty text gives no words.
std::vector<std::string> words(const std::string& subCategories) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= subCategories.size()) {
    const std::size_t bar = subCategories.find('|', start);
    const std::size_t end = bar == std::string::npos ? subCategories.size() : bar;
    if (end > start) out.push_back(subCategories.substr(start, end - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

bool has(const std::vector<std::string>& list, const char* word) {
  for (const std::string& item : list) {
    if (item == word) return true;
  }
  return false;
}

// A bus a host feeds or reads: audio with channels, or any event bus.
bool anyAudio(const std::vector<report::BusRecord>& buses) {
  // Auxiliary buses are passed over, so a side-chain input alone does not count as audio in.
  for (const report::BusRecord& bus : buses) {
    if (!bus.aux && bus.channels > 0) return true;
  }
  return false;
}

// The role the sub-categories name; the more particular word first, since
// an analyzer or a generator is often listed as "Fx" too.
std::string namedRole(const std::vector<std::string>& list) {
  if (has(list, "Instrument")) return "instrument";
  if (has(list, "Analyzer")) return "analyzer";
  if (has(list, "Generator")) return "generator";
  if (has(list, "Fx")) return "effect";
  return {};
}

struct Buses {
  bool audioIn, audioOut, eventIn, eventOut;
};

// The order matters: a class with audio in, audio out and events in is an effect, and it is an
// instrument when the audio input is missing.
std::string busRole(const Buses& b) {
  if (b.audioIn && b.audioOut) return "effect";
  if (b.eventIn && b.audioOut) return "instrument";
  if (b.audioOut) return "generator";
  if (b.audioIn) return "analyzer";
  if (b.eventIn && b.eventOut) return "midiEffect";
  return {};
}

// What the named role needs and the class lacks, in words; empty when it
// has it.
std::string lacking(const std::string& role, const Buses& b) {
  // Names one lack at most: an effect without audio either way is said to have no audio input.
  if (role == "effect" && !b.audioIn) return "no audio input";
  if (role == "effect" && !b.audioOut) return "no audio output";
  if (role == "instrument" && !b.audioOut) return "no audio output";
  if (role == "instrument" && !b.eventIn) return "no event input";
  if (role == "generator" && !b.audioOut) return "no audio output";
  if (role == "analyzer" && !b.audioIn) return "no audio input";
  return {};
}

}  // namespace

std::string roleOfSubCategories(const std::string& subCategories) {
  return namedRole(words(subCategories));
}

ClassRole classRole(const std::string& subCategories, const report::InstanceRecord& record) {
  const Buses buses{anyAudio(record.audioInputs), anyAudio(record.audioOutputs),
                    !record.eventInputs.empty(), !record.eventOutputs.empty()};
  const std::string named = namedRole(words(subCategories));
  if (named.empty()) return {busRole(buses), {}};
  const std::string missing = lacking(named, buses);
  if (missing.empty()) return {named, {}};
  // The role's first letter picks the article: "an effect", "a generator".
  const char* article = named[0] == 'a' || named[0] == 'e' || named[0] == 'i' ? "an " : "a ";
  return {named, "its sub-categories make it " + std::string(article) + named + " (" +
                     subCategories + "), but it has " + missing};
}

}  // namespace scan
