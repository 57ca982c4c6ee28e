// Windows: files and folders through handles (for identity) in the literal
// \\?\ form, the known folders, UTF-16 and UTF-8, and calls that meet an
// antivirus scanner's brief lock tried again.
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/files.h"
#include "platform/handle_windows.h"
#include "platform/windows_files.h"
#include "platform/windows_path.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t fileTimeNanoseconds(const FILETIME& time) {
  return fileTimeToUnixNanoseconds((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

}  // namespace

bool fileStatus(const NativeString& path, FileStatus& status) {
  // Backup semantics open folders too; links are followed.
  Handle file(CreateFileW(literalPath(path).c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file.get(), &information)) return false;
  status.directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The 64-bit index is not unique on ReFS, so the 128-bit ID comes first.
  IdentityAnswers answers;
  FILE_ID_INFO longId;
  if (GetFileInformationByHandleEx(file.get(), FileIdInfo, &longId, sizeof longId)) {
    answers.hasLongId = true;
    answers.longVolume = longId.VolumeSerialNumber;
    std::memcpy(answers.longId, longId.FileId.Identifier, sizeof answers.longId);
  }
  answers.hasShortId = true;
  answers.shortVolume = information.dwVolumeSerialNumber;
  answers.shortIndex =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  status.identity = identityFrom(answers);
  status.size =
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  status.modified = fileTimeNanoseconds(information.ftLastWriteTime);
  return true;
}

FileProblem fileProblem(const NativeString& path) {
  Handle file(CreateFileW(literalPath(path).c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.valid()) return {};  // examinable again by now
  const DWORD code = GetLastError();
  FileProblem problem;
  problem.missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  problem.message = "Windows error " + std::to_string(code);
  return problem;
}

// The handle fileStatus opens follows the link: its own attributes are
// asked apart.
bool fileStatus(const NativeString& path, FileStatus& status, bool& isLink) {
  const DWORD attributes = GetFileAttributesW(literalPath(path).c_str());
  isLink = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return fileStatus(path, status);
}

const bool kWindowsPaths = true;

bool absolutePath(const NativeString& path, NativeString& absolute, std::string& error) {
  // Already absolute, and to be taken as written.
  if (path.rfind(L"\\\\?\\", 0) == 0) {
    absolute = path;
    return true;
  }
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(needed, L'\0');
  const DWORD written = needed ? GetFullPathNameW(path.c_str(), needed, full.data(), nullptr) : 0;
  if (written == 0 || written >= needed) {
    error = systemMessage(toUtf8(path), GetLastError());
    return false;
  }
  full.resize(written);
  absolute = full;
  return true;
}

std::string pathKey(const NativeString& normalized) {
  std::wstring folded = normalized;
  if (!folded.empty()) {
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, normalized.data(),
                  static_cast<int>(normalized.size()), folded.data(),
                  static_cast<int>(folded.size()), nullptr, nullptr, 0);
  }
  return std::string(reinterpret_cast<const char*>(folded.data()), folded.size() * sizeof(wchar_t));
}

bool listFolder(const NativeString& folder, std::vector<NativeString>& names) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(joinPath(literalPath(folder), L"*").c_str(), FindExInfoBasic,
                                   &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return true;
}

NativeString joinPath(const NativeString& folder, const NativeString& name) {
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L"\\" + name;
}

namespace {

// Empty when the system knows no such folder for this user.
std::wstring knownFolder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::wstring folder;
  if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) folder = path;
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

// From the system, not from environment variables, which a script or a
// service may have left unset.
std::vector<NativeString> standardModuleFolders() {
  std::vector<NativeString> folders;
  const std::wstring common = knownFolder(FOLDERID_ProgramFilesCommon);
  if (!common.empty()) folders.push_back(joinPath(common, L"VST3"));
  // The user's own common files; where the system has no name for them
  // (Wine), they are where Windows puts them by default.
  std::wstring userCommon = knownFolder(FOLDERID_UserProgramFilesCommon);
  if (userCommon.empty()) {
    const std::wstring local = knownFolder(FOLDERID_LocalAppData);
    if (!local.empty()) userCommon = joinPath(local, L"Programs\\Common");
  }
  if (!userCommon.empty()) folders.push_back(joinPath(userCommon, L"VST3"));
  return folders;
}

std::vector<NativeString> otherArchitectureModuleFolders() {
  const std::wstring x86 = knownFolder(FOLDERID_ProgramFilesCommonX86);
  // A 32-bit system has one Common Files folder, and it is the standard one.
  if (x86.empty() || x86 == knownFolder(FOLDERID_ProgramFilesCommon)) return {};
  return {joinPath(x86, L"VST3")};
}

// Windows keeps no pseudo file system in its folder tree.
std::vector<NativeString> foldersNeverSearched() { return {}; }

NativeString siblingProgram(const std::string& name) {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) return fromUtf8(name + ".exe");
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  return self.substr(0, self.find_last_of(L"\\/") + 1) + fromUtf8(name + ".exe");
}

std::string toUtf8(const NativeString& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, converted.data(), needed, nullptr, nullptr);
  return converted;
}

NativeString fromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, converted.data(), needed);
  return converted;
}

namespace {

// Antivirus scanners, the search indexer and OneDrive open files for a moment
// without sharing them; a call that meets one of them is tried again for a
// couple of seconds before its failure counts.
bool isTransientFileError(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED;
}

template <class Call>
bool retryWhileBusy(Call call, int waitMilliseconds = 2000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (DWORD pause = 10;; pause = std::min<DWORD>(pause * 2, 200)) {
    if (call()) return true;
    const DWORD code = GetLastError();
    if (!isTransientFileError(code) || Clock::now() >= deadline) {
      SetLastError(code);
      return false;
    }
    Sleep(pause);
  }
}

// Opens a file on a disk for reading: a folder, a device or a pipe (which
// could be read forever) is refused, with the reason. Shared for writing and
// deleting too, so this census never stands in the way of another that is
// saving the same file.
bool openForReading(const NativeString& path, Handle& file, std::string& error,
                    int heldWaitMilliseconds = 2000) {
  const std::wstring literal = literalPath(path);
  const DWORD attributes = GetFileAttributesW(literal.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = toUtf8(path) + ": a folder, not a file";
    return false;
  }
  retryWhileBusy(
      [&] {
        file.reset(CreateFileW(literal.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return file.valid();
      },
      heldWaitMilliseconds);
  if (!file.valid()) {
    error = systemMessage(toUtf8(path), GetLastError());
    return false;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    error = toUtf8(path) + ": not a file on a disk";
    return false;
  }
  return true;
}

}  // namespace

bool readFile(const NativeString& path, std::string& content, std::string& error,
              std::uint64_t limit) {
  Handle file;
  if (!openForReading(path, file, error)) return false;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file.get(), &size) && static_cast<std::uint64_t>(size.QuadPart) > limit) {
    error = toUtf8(path) + ": too large: " + std::to_string(size.QuadPart) + " bytes, more than " +
            std::to_string(limit);
    return false;
  }
  content.clear();
  char buffer[65536];
  DWORD got = 0;
  for (;;) {
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      error = systemMessage(toUtf8(path), GetLastError());
      return false;
    }
    if (got == 0) return true;
    // It grew while being read.
    if (content.size() + got > limit) {
      error = toUtf8(path) + ": too large: more than " + std::to_string(limit) + " bytes";
      return false;
    }
    content.append(buffer, got);
  }
}

bool readFileStart(const NativeString& path, std::size_t count, std::string& content,
                   std::string& error, int heldWaitMilliseconds) {
  Handle file;
  if (!openForReading(path, file, error, heldWaitMilliseconds)) return false;
  content.assign(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    DWORD part = 0;
    if (!ReadFile(file.get(), content.data() + got, static_cast<DWORD>(count - got), &part,
                  nullptr)) {
      error = systemMessage(toUtf8(path), GetLastError());
      return false;
    }
    if (part == 0) break;
    got += part;
  }
  content.resize(got);
  return true;
}

bool renameFile(const NativeString& from, const NativeString& to, std::string& error) {
  const std::wstring source = literalPath(from), target = literalPath(to);
  // Without MOVEFILE_REPLACE_EXISTING, a name that is taken fails the move.
  if (retryWhileBusy([&] { return MoveFileExW(source.c_str(), target.c_str(), 0) != 0; })) {
    return true;
  }
  error = systemMessage(toUtf8(from), GetLastError());
  return false;
}

// SQLite's long-path layer takes names of up to 32767 characters, which the
// literal form reaches.
std::string databasePath(const NativeString& path) { return toUtf8(literalPath(path)); }
const char* databaseFileLayer() { return "win32-longpath"; }

bool isMissing(const NativeString& path) {
  if (GetFileAttributesW(literalPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool isHeldUnshared(const NativeString& path) {
  Handle file(CreateFileW(literalPath(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid()) return false;
  const DWORD code = GetLastError();
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

// In the literal form: past 260 characters the plain form reads as a path
// that does not exist, and the file would stay, said removed.
bool removeFile(const NativeString& path, std::string& error) {
  const std::wstring literal = literalPath(path);
  if (retryWhileBusy([&] { return DeleteFileW(literal.c_str()) != 0; })) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
  error = systemMessage(toUtf8(path), code);
  return false;
}

}  // namespace platform
