// The cache as earlier versions kept it, read once to be taken into the
// database: one JSON file ({"vstcensusCache":3 or 4,...}) and the journal
// beside it that a run which did not end well left behind.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "census/cache/cache_rules.h"
#include "census/result.h"

namespace census {

// How each kind of file of the old cache begins.
extern const char* const kOldCacheStart;    // {"vstcensusCache":
extern const char* const kOldJournalStart;  // {"vstcensusJournal":

struct OldEntry {
  ModuleStamp stamp;
  ModuleResult result;
};
// By the key the platform compares paths by.
using OldEntries = std::map<std::string, OldEntry>;

// Takes the entries of an old cache file's text. A cache of another format or
// probe version holds nothing usable and gives none. False, with the reason,
// when the text is not a cache file, or is damaged; nothing is taken then.
bool readOldCache(const std::string& text, const std::string& probeVersion, OldEntries& entries,
                  std::string& problem);

// Takes the entry lines of an old journal of a format read and of this probe
// version over `entries`, in order; gives how many. A last line cut short or
// damaged was being written when the writer stopped and is dropped; any other
// damaged line is counted in `damaged` and passed over.
std::size_t readOldJournal(const std::string& journal, const std::string& probeVersion,
                           OldEntries& entries, std::size_t& damaged);

}  // namespace census
