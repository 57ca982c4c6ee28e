// The census's file and folder calls: what a path reaches, folder listings,
// absolute paths and their keys, the standard plug-in folders, UTF-8 and the
// native text, files read, renamed and removed. The build links
// files_posix.cpp or files_windows.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Which file or folder a path reaches, after links: the same identity means
// the same object, however it was reached. The file's number is 128 bits
// wide, as some file systems give it; a number of zero means the file system
// gave none, and the identity then tells nothing.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t indexHigh = 0;
  std::uint64_t index = 0;

  bool known() const { return indexHigh != 0 || index != 0; }
  bool operator<(const FileIdentity& other) const {
    if (volume != other.volume) return volume < other.volume;
    if (indexHigh != other.indexHigh) return indexHigh < other.indexHigh;
    return index < other.index;
  }
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && indexHigh == other.indexHigh && index == other.index;
  }
};

struct FileStatus {
  bool directory = false;
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970, on both platforms
};

// Follows links. False when the path reaches nothing that can be examined.
bool fileStatus(const NativeString& path, FileStatus& status);

// Why fileStatus failed for a path: `missing` when it leads nowhere (nothing
// by that name, or a link to nothing), otherwise the system's words.
struct FileProblem {
  bool missing = false;
  std::string message;
};
FileProblem fileProblem(const NativeString& path);

// The same, and whether the path's last part is itself a link (or, on
// Windows, any reparse point): where it is none, one call answers both.
bool fileStatus(const NativeString& path, FileStatus& status, bool& isLink);

// Whether paths are written the Windows way: drive letters, both
// separators, names compared without case.
extern const bool kWindowsPaths;

// The path made absolute against the current folder, with nothing else
// changed; false with the reason when there is no current folder to use.
bool absolutePath(const NativeString& path, NativeString& absolute, std::string& error);

// Bytes that are equal for two normalized spellings of one path: on Windows
// the path in upper case (its file names are compared without case).
std::string pathKey(const NativeString& normalized);

// The names in a folder, "." and ".." left out, in no particular order.
// False when the folder cannot be read.
bool listFolder(const NativeString& folder, std::vector<NativeString>& names);

NativeString joinPath(const NativeString& folder, const NativeString& name);

// The folders where this platform's plug-in modules are installed, whether
// or not they exist.
std::vector<NativeString> standardModuleFolders();

// The standard folders of modules this build cannot load, searched only to
// name what is there: on 64-bit Windows the 32-bit programs' Common Files
// VST3 folder (Program Files (x86)); none elsewhere.
std::vector<NativeString> otherArchitectureModuleFolders();

// The folders of the system's own pseudo file systems (on Linux /proc, /sys
// and /dev), which hold no modules and never end: discovery does not enter
// them or any folder of the file systems mounted there.
std::vector<NativeString> foldersNeverSearched();

// The path of a program installed beside the running one ("vstcensus-probe"
// gains ".exe" on Windows).
NativeString siblingProgram(const std::string& name);

std::string toUtf8(const NativeString& text);
NativeString fromUtf8(const std::string& text);

// Reads a regular file whole. One of more than `limit` bytes is not read:
// the error then says "too large".
bool readFile(const NativeString& path, std::string& content, std::string& error,
              std::uint64_t limit = UINT64_MAX);
// Reads at most the first `count` bytes of a regular file, opened shared and
// without waiting on a writer: a FIFO, a device or a folder is refused with the
// reason. Where a program holds the file unshared (Windows: an antivirus
// scanner, for a moment), the open is tried again for up to
// `heldWaitMilliseconds`.
bool readFileStart(const NativeString& path, std::size_t count, std::string& content,
                   std::string& error, int heldWaitMilliseconds = 2000);
// Renames a file, never over another: false, with the reason, when `to` is
// taken or the rename fails.
bool renameFile(const NativeString& from, const NativeString& to, std::string& error);
// The path as the database library's file layer takes it (UTF-8; on Windows
// the literal form that reaches any length), and the name of that layer,
// null for the library's default.
std::string databasePath(const NativeString& path);
const char* databaseFileLayer();

// True when the path does not exist at all, as opposed to being unreadable.
bool isMissing(const NativeString& path);
// Whether another program holds the file open sharing nothing (on Windows,
// as antivirus scanners do for a moment); never on POSIX, which has no such
// hold.
bool isHeldUnshared(const NativeString& path);

// Removes the file; one that is not there counts as removed.
bool removeFile(const NativeString& path, std::string& error);

}  // namespace platform
