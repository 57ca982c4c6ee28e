// Where the Windows loader would take each library a module names, within a
// bound: each name looked up once, the whole search of one module limited in
// file lookups and in time, so a module with thousands of imports, or many
// libraries beside it, costs the census seconds, not minutes outside its
// time limit. Shared by the walks of missing_library.h and
// missing_function.h; `stopped` says when and why a walk ended early.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace census {

struct SearchBounds {
  std::size_t lookups = 4096;  // a file's status asked of the system
  // Only for storage that answers slowly: the lookups and the files read
  // bound the work. Under Wine on a busy machine reading a module's system
  // libraries took over 2 s, and a search cut short names nothing.
  std::chrono::steady_clock::duration time = std::chrono::seconds(10);
  std::size_t missing = 8;  // the first few missing are enough to say what is wrong
};

struct LibraryPlace {
  bool known = false;           // false when the search stopped before it could tell
  platform::NativeString file;  // empty when the library is nowhere
  bool beside = false;          // in the module's own folder
};

class LibrarySearch {
 public:
  LibrarySearch(const platform::NativeString& moduleFile,
                std::vector<platform::NativeString> searchFolders, SearchBounds bounds = {});

  // The module's folder, with its separator; empty for a bare name.
  const platform::NativeString& folder() const { return folder_; }
  // The file name of `file` within the module's folder, in UTF-8.
  std::string nameInFolder(const platform::NativeString& file) const;

  // Where the loader takes `library`: beside the module, then the search
  // folders in order. A name with a separator names no file in a folder and
  // is nowhere. Not `known` once the search has stopped.
  LibraryPlace locate(const std::string& library);

  // Whether the walk may go on: false once the time or the lookups are spent,
  // or `missingSoFar` reached the bound, with the reason kept for stopped().
  bool goOn(std::size_t missingSoFar);

  // Ends the search for a reason of the walk's own ("after reading 256
  // files"), unless it has ended already.
  void stop(const std::string& why);

  // Empty while the search runs to its end; else why it ended early, as
  // words that follow "the search stopped ": "after 4096 file lookups".
  const std::string& stopped() const { return stopped_; }
  std::size_t lookupsMade() const { return lookups_; }

 private:
  // False once the lookups or the time are spent, the reason kept.
  bool budgetLeft();

  platform::NativeString folder_;
  std::vector<platform::NativeString> searchFolders_;
  SearchBounds bounds_;
  std::chrono::steady_clock::time_point deadline_;
  std::size_t lookups_ = 0;
  std::string stopped_;
  std::map<std::string, LibraryPlace> places_;  // by upper-cased name, as the loader compares
};

// A sentence for a diagnosis whose search stopped early ("The search
// stopped after 2 s, so more may be missing."); empty when it did not.
std::string searchStoppedNote(const std::string& stopped);

}  // namespace census
