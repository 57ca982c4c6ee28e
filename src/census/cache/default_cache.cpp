/*
 * Builds the path of the default cache file. Both calls get their folders from one helper and join
 * the same names, so the path given without making anything is also the one the folders are made
 * for.
 */
#include "census/cache/default_cache.h"

#include "platform/files.h"
#include "platform/user_folders.h"

namespace census {
namespace {

bool defaultFolders(platform::NativeString& home, platform::NativeString& folder,
                    std::string& problem) {
  if (!platform::userCacheFolder(home, problem)) return false;
  folder = platform::joinPath(home, platform::fromUtf8("vstcensus"));
  return true;
}

}  // namespace

bool defaultCacheFile(platform::NativeString& file, std::string& problem) {
  platform::NativeString home, folder;
  if (!defaultFolders(home, folder, problem)) return false;
  file = platform::joinPath(folder, platform::fromUtf8("cache"));
  return true;
}

bool prepareDefaultCache(platform::NativeString& file, std::string& problem) {
  platform::NativeString home, folder;
  // The outer folder comes first, since the other lies in it. The first failing step ends the
  // chain, and `file` is left as it was.
  if (!defaultFolders(home, folder, problem) || !platform::makeUserFolder(home, problem) ||
      !platform::makeUserFolder(folder, problem)) {
    return false;
  }
  file = platform::joinPath(folder, platform::fromUtf8("cache"));
  return true;
}

}  // namespace census
