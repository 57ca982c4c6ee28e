// Windows path text for the file and loader calls: the extended-length
// ("\\?\") form, which Windows takes literally and at any length, and the
// name that makes the loader load exactly the file named. Plain text work
// without OS calls, so both builds test it; literalPath, the one part that
// asks the OS, is defined in windows.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

inline bool isPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "\\?\..." (literal already) or "\\.\..." (a device).
inline bool hasLiteralPrefix(const std::wstring& path) {
  return path.size() >= 4 && isPathSeparator(path[0]) && isPathSeparator(path[1]) &&
         (path[2] == L'?' || path[2] == L'.') && isPathSeparator(path[3]);
}

inline bool isDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "C:\..." or "\\server\share\...", with no "." or ".." component: full as it
// stands, so it needs no GetFullPathNameW, which would also trim the trailing
// dots and spaces of the last name and so reach another file.
inline bool isPlainFullPath(const std::wstring& path) {
  std::size_t start;
  if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == L':' && isPathSeparator(path[2])) {
    start = 3;
  } else if (path.size() >= 3 && isPathSeparator(path[0]) && isPathSeparator(path[1]) &&
             !isPathSeparator(path[2]) && !hasLiteralPrefix(path)) {
    start = 2;
  } else {
    return false;
  }
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isPathSeparator(path[end])) ++end;
    const std::wstring name = path.substr(start, end - start);
    if (name == L"." || name == L"..") return false;
    start = end + 1;
  }
  return true;
}

// Backslashes only, each separator once; a UNC path keeps its leading pair.
inline std::wstring withBackslashes(const std::wstring& path) {
  std::wstring result;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!isPathSeparator(path[i])) {
      result += path[i];
    } else if (i < 2 || result.empty() || result.back() != L'\\') {
      result += L'\\';
    }
  }
  return result;
}

// "C:\x" becomes "\\?\C:\x" and "\\server\share\x" becomes
// "\\?\UNC\server\share\x". Anything else (a literal or device path, or a
// path that is not full) comes back unchanged.
inline std::wstring extendedLengthForm(const std::wstring& full) {
  if (hasLiteralPrefix(full)) return full;
  if (full.size() >= 3 && isDriveLetter(full[0]) && full[1] == L':' && full[2] == L'\\') {
    return L"\\\\?\\" + full;
  }
  if (full.size() >= 3 && full[0] == L'\\' && full[1] == L'\\' && full[2] != L'\\') {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return full;
}

// The name that makes LoadLibraryExW load exactly the file at `full`, a full
// path with backslashes. The loader appends ".dll" to a name without an
// extension unless the name ends in a dot, and strips that dot only from a
// path in the ordinary form; the ordinary form in turn trims a name's
// trailing dots and spaces and is limited in length. So a path that the
// ordinary form keeps is given in it, with the dot where the name has no
// extension, and only the rest in the extended-length form.
inline std::wstring loaderName(const std::wstring& full) {
  constexpr std::size_t kOrdinaryLimit = 260;  // MAX_PATH, the final zero included
  if (hasLiteralPrefix(full)) return full;
  const std::size_t nameStart = full.find_last_of(L'\\') + 1;  // npos + 1 is 0
  const std::wstring name = full.substr(nameStart);
  const bool trimmable = !name.empty() && (name.back() == L'.' || name.back() == L' ');
  if (trimmable || full.size() + 2 > kOrdinaryLimit) return extendedLengthForm(full);
  if (name.find(L'.') == std::wstring::npos) return full + L".";
  return full;
}

// The form of a module's folder for the DLL search (SetDllDirectoryW): the
// ordinary one where it can hold the folder, which every Windows searches
// in; the extended-length form past that, where the ordinary one cannot
// name it at all unless long paths are enabled for the whole system.
inline std::wstring dllFolderName(const std::wstring& full) {
  constexpr std::size_t kOrdinaryLimit = 248;  // a folder's limit: MAX_PATH less a 8.3 name
  return full.size() < kOrdinaryLimit ? full : extendedLengthForm(full);
}

// The form of `path` that file calls take literally and at any length: made
// full (relative to the working folder) and then extended-length. Windows
// builds only.
std::wstring literalPath(const std::wstring& path);

}  // namespace platform
