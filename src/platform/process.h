// Every operating-system call the census makes, behind one narrow interface:
// files and folders, the standard plug-in folders, child processes with
// pipes and time limits, the terminal and interruption. The build links
// exactly one implementation: process_windows.cpp or process_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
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
  std::int64_t modified = 0;  // nanoseconds since the platform's epoch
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

// Whether the path's last part is itself a link (or, on Windows, any
// reparse point), which is not followed to answer.
bool isLink(const NativeString& path);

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

// The path of a program installed beside the running one ("vstcensus-probe"
// gains ".exe" on Windows).
NativeString siblingProgram(const std::string& name);

std::string toUtf8(const NativeString& text);
NativeString fromUtf8(const std::string& text);

// Reads a regular file whole. One of more than `limit` bytes is not read:
// the error then says "too large".
bool readFile(const NativeString& path, std::string& content, std::string& error,
              std::uint64_t limit = UINT64_MAX);
// True when the path does not exist at all, as opposed to being unreadable.
bool isMissing(const NativeString& path);
// Replaces the file in one step: a temporary file beside it is written in
// full, then renamed over it, so a reader sees either the old or the new file.
bool replaceFile(const NativeString& path, const std::string& content, std::string& error);

bool removeFile(const NativeString& path, std::string& error);

// A file that text is appended to, created when missing, closed when
// destroyed. What is appended survives the end of this process at once;
// flushToDisk makes it survive a power cut too.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool open(const NativeString& path, std::string& error);
  bool append(const std::string& text, std::string& error);
  bool flushToDisk(std::string& error);

 private:
  std::intptr_t handle_ = -1;  // the platform's descriptor or handle
};

bool stderrIsTerminal();

// Writes UTF-8 text to `stream`, stdout or stderr, and flushes it: to a
// Windows console as characters, so it reads right whatever the console's
// code page; anywhere else, redirected too, as the bytes given. False when
// not all of it could be written (a pipe whose reader has gone, a full disk).
bool writeText(std::FILE* stream, std::string_view text);
unsigned processorCount();

// Ctrl-C and termination requests stop the children and are remembered,
// instead of ending the census at once. Also prepares the process for
// starting children: no crash dialogs, no death by a closed pipe.
void prepareForChildren();
bool interrupted();
// Does what an interruption request does, for a reason of the census's own
// (its output was closed): the children are stopped, interrupted() is true.
void interruptNow();

// Windows ends the process as soon as its console control handler returns
// from a close, logoff or shutdown event. `last` is called there, on the
// handler's thread, after the children were told to stop, so what was found
// can be saved first; it must be done within a few seconds. An empty one
// (given before what it would save is gone) calls nothing. Elsewhere these
// are termination requests like any other and `last` is never called.
void setForcedEndHandler(std::function<void()> last);

// How one child ended.
struct ChildRun {
  enum class End { exited, signalled, timedOut, interrupted, notStarted };
  End end = End::notStarted;
  std::uint32_t code = 0;  // exit status, or the signal that ended it
  std::string out;         // all of its standard output
  std::string err;         // its standard error, up to the cap
  // The last record the child wrote on its step channel (scan/steps.h), line
  // end taken off; empty when it wrote none.
  std::string step;
  bool errCut = false;     // standard error went on past the cap
  double seconds = 0;      // from start to end
  std::string startError;  // why it could not be started
  // The system told that it reached its memory limit (Windows: the Job
  // Object's notice). POSIX has no such notice: the probe says so itself.
  bool outOfMemory = false;
  // This process ran out of memory holding the child's standard output: `out`
  // is empty, and what came was read and dropped.
  bool outLost = false;
  // At the time limit, the titles of the windows it had open (Windows): a
  // plug-in waiting for a person, not a hang.
  std::vector<std::string> windows;
};

// What one child may use.
struct ChildLimits {
  double seconds = 30;             // wall time from its start
  std::size_t errCap = 64 * 1024;  // standard error kept
  std::uint64_t memory = 0;        // bytes of memory; 0: no limit
};

// Runs `program argument` with no input, its standard output and error read
// through pipes, in a process group (POSIX) or Job Object (Windows) of its
// own. Past the time limit, or on interruption, the child and everything it
// started are killed; once it has ended, so is anything it left behind. The
// child's end is its own exit: what it started may hold its pipes for a short
// drain at most, and `seconds` does not count them.
ChildRun runChild(const NativeString& program, const NativeString& argument,
                  const ChildLimits& limits);

// The fault that ended a child, in words: the signal (POSIX), the exception
// code (Windows: "an access violation (0xC0000005)"), or the exit status a
// module's own exit or abort left.
std::string faultName(bool signalled, std::uint32_t code);

// Once no child runs: ends anything the children started that is still
// running (on POSIX, processes that went where runChild could not find them).
void endLeftovers();

// ---- Reading a module's files without loading it (the load diagnosis) ----

// The images this platform's loader takes: PE (Windows) or ELF, the
// machine number its headers give, whether 64-bit, the byte order.
struct NativeImage {
  bool pe = false;
  std::uint16_t machine = 0;
  bool wide = true;
  bool bigEndian = false;
};
extern const NativeImage kNativeImage;

// A regular file read in pieces at given offsets; closed when destroyed.
class FilePieces {
 public:
  FilePieces() = default;
  ~FilePieces();
  FilePieces(const FilePieces&) = delete;
  FilePieces& operator=(const FilePieces&) = delete;

  // False, with the reason, for what cannot be opened or is no regular file
  // (a pipe or a device could be read forever).
  bool open(const NativeString& path, std::string& error);
  std::uint64_t size() const { return size_; }
  // Up to `size` bytes at `offset`: fewer at the end, none past it or on an error.
  std::string read(std::uint64_t offset, std::size_t size) const;

 private:
  std::intptr_t handle_ = -1;  // the platform's descriptor or handle
  std::uint64_t size_ = 0;
};

// The folders the system's loader searches for a module's libraries after
// the module's own folder, in its order: on Windows the system folder, the
// Windows folder and those on PATH; elsewhere none (the loader names what it
// missed itself).
std::vector<NativeString> librarySearchFolders();

}  // namespace platform
