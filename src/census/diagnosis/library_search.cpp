/*
 * Finds the file a loader would take for a library name, trying the module's folder and then the
 * search folders, and remembers finished answers by upper-cased name. One object serves one
 * module's walk: the limits on lookups, time and missing names all end in the same stopped_ text,
 * and once it is set no new file is looked up. The first reason set is the one kept.
 */
#include "census/diagnosis/library_search.h"

#include <cstdio>

#include "census/diagnosis/library_names.h"
#include "platform/module_files.h"

namespace census {

using platform::NativeString;

// The clock starts here, not at the first lookup, so whatever the caller does before its walk
// counts against the time.
LibrarySearch::LibrarySearch(const NativeString& moduleFile,
                             std::vector<NativeString> searchFolders, SearchBounds bounds)
    : searchFolders_(std::move(searchFolders)),
      bounds_(bounds),
      deadline_(std::chrono::steady_clock::now() + bounds.time) {
  const std::size_t cut = moduleFile.find_last_of(platform::kBundleLayout.separators);
  if (cut != NativeString::npos) folder_ = moduleFile.substr(0, cut + 1);
}

std::string LibrarySearch::nameInFolder(const NativeString& file) const {
  // A bare module name leaves folder_ empty, which matches any path, so the path comes back whole.
  return platform::toUtf8(
      file.compare(0, folder_.size(), folder_) == 0 ? file.substr(folder_.size()) : file);
}

bool LibrarySearch::goOn(std::size_t missingSoFar) {
  if (stopped_.empty() && missingSoFar >= bounds_.missing) {
    stopped_ = "at the first " + std::to_string(bounds_.missing) + " missing";
  }
  return budgetLeft();
}

void LibrarySearch::stop(const std::string& why) {
  if (stopped_.empty()) stopped_ = why;
}

bool LibrarySearch::budgetLeft() {
  if (!stopped_.empty()) return false;
  if (lookups_ >= bounds_.lookups) {
    stopped_ = "after " + std::to_string(lookups_) + " file lookups";
  } else if (std::chrono::steady_clock::now() >= deadline_) {
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(bounds_.time);
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds.count());
    stopped_ = "after " + std::string(text) + " s";
  }
  return stopped_.empty();
}

LibraryPlace LibrarySearch::locate(const std::string& library) {
  const std::string key = upperAscii(library);
  const auto known = places_.find(key);
  // Names already settled are answered even after the search has stopped, as they cost no lookup.
  if (known != places_.end()) return known->second;
  LibraryPlace place{true, {}, false};
  const NativeString name = platform::fromUtf8(library);
  if (!name.empty() &&
      name.find_first_of(platform::kBundleLayout.separators) == NativeString::npos) {
    std::vector<NativeString> candidates{folder_ + name};
    for (const NativeString& elsewhere : searchFolders_) {
      candidates.push_back(platform::joinPath(elsewhere, name));
    }
    for (std::size_t i = 0; i < candidates.size() && place.file.empty(); ++i) {
      // An answer cut short is not kept as "nowhere".
      if (!budgetLeft()) return {};
      ++lookups_;
      // Candidate 0 is the one in the module's own folder, and the first hit ends the loop.
      if (isFile(candidates[i])) place = {true, candidates[i], i == 0};
    }
  }
  places_.emplace(key, place);
  return place;
}

std::string searchStoppedNote(const std::string& stopped) {
  return stopped.empty() ? "" : " The search stopped " + stopped + ", so more may be missing.";
}

}  // namespace census
