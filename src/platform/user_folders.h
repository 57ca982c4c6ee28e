// The folder the system names for this user's caches, and folders made
// there, private to the user. The build links user_folders_posix.cpp or
// user_folders_windows.cpp.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform {

// Where this user's caches go. POSIX: $XDG_CACHE_HOME when it is an absolute
// path (a relative one is ignored, as the XDG rules say), else $HOME/.cache.
// Windows: %VSTCENSUS_CACHE_HOME% when it is an absolute path (Wine sets
// LOCALAPPDATA itself, so scripts and tests point the cache elsewhere this
// way), else the user's local application data (FOLDERID_LocalAppData, the
// folder %LOCALAPPDATA% names). False, with the reason, when there is none.
bool userCacheFolder(NativeString& folder, std::string& problem);

// Creates the folder, whose parent must exist, readable and writable by its
// owner alone on POSIX (0700); on Windows it takes its parent's rights, which
// in the user's profile are the user's. True too when it is a folder already,
// left as it is; false, with the reason, when it cannot be made or is no
// folder.
bool makeUserFolder(const NativeString& path, std::string& problem);

}  // namespace platform
