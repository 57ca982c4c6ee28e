// Windows: a module's file read in pieces for the load diagnosis, the kind
// of image this system's loader takes, and where it looks for libraries.
#include <windows.h>

#include <algorithm>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/module_files.h"
#include "platform/windows_path.h"

namespace platform {

const NativeImage kNativeImage = {true, IMAGE_FILE_MACHINE_AMD64, true, false};

FilePieces::~FilePieces() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FilePieces::open(const NativeString& path, std::string& error) {
  // Shared for writing and deleting too: reading a header never stands in
  // the way of an installer replacing the file.
  HANDLE file = CreateFileW(literalPath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = toUtf8(path) + ": cannot be opened (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  LARGE_INTEGER size;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    error = toUtf8(path) + ": not a file on a disk";
    return false;
  }
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

std::string FilePieces::read(std::uint64_t offset, std::size_t size) const {
  std::string bytes;
  if (handle_ == -1 || offset >= size_) return bytes;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at = {};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), &bytes[done], ask, &got, &at) || got == 0) {
      break;  // shrunk meanwhile, or unreadable: what came is what there is
    }
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

namespace {

// Empty when the call gives nothing.
std::wstring systemFolder(UINT (*call)(LPWSTR, UINT)) {
  wchar_t path[MAX_PATH + 1];
  const UINT length = call(path, MAX_PATH + 1);
  return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(path, length);
}

}  // namespace

std::vector<NativeString> librarySearchFolders() {
  std::vector<NativeString> folders;
  for (const std::wstring& folder :
       {systemFolder(GetSystemDirectoryW), systemFolder(GetWindowsDirectoryW)}) {
    if (!folder.empty()) folders.push_back(folder);
  }
  const std::wstring path = environmentValue("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring folder = path.substr(start, end - start);
    if (!folder.empty()) folders.push_back(folder);
    start = end + 1;
  }
  return folders;
}

}  // namespace platform
