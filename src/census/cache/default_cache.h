// The cache a scan uses when no --cache FILE names one: the file "cache" in
// a folder "vstcensus" of the user's cache folder (platform/user_folders.h),
// so that a module that hangs costs its time limit once.
#pragma once

#include <string>

#include "platform/platform.h"

namespace census {

// The default cache file's path, nothing made. False, with the reason, when
// the user has no cache folder (no HOME, say).
bool defaultCacheFile(platform::NativeString& file, std::string& problem);

// The same, with the folders made that are missing: the user's cache folder
// (whose own parent must exist: no HOME is made) and "vstcensus" in it,
// private to the user. False, with the reason, when they cannot be made.
bool prepareDefaultCache(platform::NativeString& file, std::string& problem);

}  // namespace census
