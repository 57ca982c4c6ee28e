/*
 * Brings absolute paths to one spelling, and turns names into text and back without loss.
 * normalize() takes the root off first, then folds the remaining parts on a stack and joins them
 * behind the root, which is why ".." cannot eat into a drive or share. pathText() adds the exact
 * name in hex only where UTF-8 text would not give it back, and nameFromText() goes by the hex
 * whenever it is there.
 */
#include "census/path_name.h"

#include <algorithm>
#include <vector>

#include "text/hex.h"
#include "text/utf8.h"

namespace census {
namespace {

// ASCII only, so the outcome does not depend on the locale.
template <class Char>
bool isLetter(Char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

template <class Char>
Char upper(Char c) {
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

// Whether `path` holds "X:" at `at`, followed by a separator or its end.
template <class Char>
bool driveAt(const std::basic_string<Char>& path, std::size_t at) {
  // "C:" and "C:\x" count as drives; "C:x" does not, as no separator follows the colon.
  return path.size() >= at + 2 && isLetter(path[at]) && path[at + 1] == ':' &&
         (path.size() == at + 2 || path[at + 2] == '\\');
}

// The end of the component that starts at `at`.
template <class Char>
std::size_t componentEnd(const std::basic_string<Char>& path, std::size_t at) {
  const std::size_t end = path.find(Char('\\'), at);
  return end == std::basic_string<Char>::npos ? path.size() : end;
}

// "\\server\share\" from the server's name at `at`; `rest` is set past it.
template <class Char>
std::basic_string<Char> shareRoot(const std::basic_string<Char>& path, std::size_t at,
                                  std::size_t& rest) {
  // For "\\srv\data\x" with `at` 2 the root is "\\srv\data\" and `rest` is 10, the separator
  // before "x". A path that stops at the server gives "\\srv\" alone.
  const std::size_t serverEnd = componentEnd(path, at);
  std::basic_string<Char> root(2, Char('\\'));
  root += path.substr(at, serverEnd - at);
  root += Char('\\');
  rest = serverEnd;
  if (serverEnd < path.size()) {
    const std::size_t shareEnd = componentEnd(path, serverEnd + 1);
    root += path.substr(serverEnd + 1, shareEnd - serverEnd - 1);
    root += Char('\\');
    rest = shareEnd;
  }
  return root;
}

// The root of a Windows path (separators already backslashes), with its
// separator, in the one form; `rest` is set to where the folders start.
template <class Char>
std::basic_string<Char> windowsRoot(const std::basic_string<Char>& path, std::size_t& rest) {
  using String = std::basic_string<Char>;
  const auto startsWith = [&](const char* text, std::size_t at) {
    for (std::size_t i = 0; text[i]; ++i) {
      if (at + i >= path.size() || upper(path[at + i]) != Char(text[i])) return false;
    }
    return true;
  };
  // Tested before the plain "\\" case, which would otherwise take the "?" or "." for a server's
  // name. Both prefixes are four characters long, hence the offset 4: "\\?\c:\x" gives the root
  // "C:\".
  if (startsWith("\\\\?\\", 0) || startsWith("\\\\.\\", 0)) {
    if (driveAt(path, 4)) {
      rest = 6;
      return String{upper(path[4]), Char(':'), Char('\\')};
    }
    if (startsWith("UNC\\", 4)) return shareRoot(path, 8, rest);
    // A device or volume name: a root of its own, kept as written.
    rest = componentEnd(path, 4);
    return path.substr(0, rest) + Char('\\');
  }
  if (driveAt(path, 0)) {
    rest = 2;
    return String{upper(path[0]), Char(':'), Char('\\')};
  }
  if (startsWith("\\\\", 0)) return shareRoot(path, 2, rest);
  rest = 0;
  // Either a root on no particular drive, or no root at all, in which case the result stays
  // relative.
  return path.empty() || path[0] != '\\' ? String() : String(1, Char('\\'));
}

template <class Char>
std::basic_string<Char> normalize(std::basic_string<Char> path, PathStyle style) {
  using String = std::basic_string<Char>;
  const Char separator = style == PathStyle::windows ? '\\' : '/';
  String root;
  std::size_t rest = 0;
  if (style == PathStyle::windows) {
    // Has to come before the root is read, since windowsRoot() looks for backslashes only;
    // "//srv/data" is then a share too.
    std::replace(path.begin(), path.end(), Char('/'), Char('\\'));
    root = windowsRoot(path, rest);
  } else if (!path.empty() && path[0] == '/') {
    root = String(1, Char('/'));
  }

  std::vector<String> parts;
  for (std::size_t at = rest; at < path.size();) {
    std::size_t end = path.find(separator, at);
    if (end == String::npos) end = path.size();
    String part = path.substr(at, end - at);
    if (part.size() == 2 && part[0] == '.' && part[1] == '.') {
      // With nothing left to remove, ".." is dropped: "/a/../../b" becomes "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && !(part.size() == 1 && part[0] == '.')) {
      parts.push_back(std::move(part));
    }
    at = end + 1;
  }
  String normal = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The root already ends in its separator, so one goes only between parts, and a bare root
    // keeps its own.
    if (i > 0) normal += separator;
    normal += parts[i];
  }
  return normal;
}

}  // namespace

std::string normalizePath(const std::string& absolute, PathStyle style) {
  return normalize(absolute, style);
}
std::wstring normalizePath(const std::wstring& absolute, PathStyle style) {
  return normalize(absolute, style);
}
std::u16string normalizePath(const std::u16string& absolute, PathStyle style) {
  return normalize(absolute, style);
}

PathText pathText(const std::string& name) {
  PathText shown{text::repairUtf8(name), ""};
  // Repair changes a name only if it was not valid UTF-8, so a difference means the text alone has
  // lost something.
  if (shown.path != name) shown.pathBytes = text::hexEncode(name, text::kHexLower);
  return shown;
}

PathText pathText(const std::u16string& name) {
  PathText shown;
  if (!text::utf16ToUtf8(name, shown.path)) {
    std::string bytes;  // each unit little-endian
    for (char16_t unit : name) {
      // Low byte first: the lone surrogate 0xD800 is written as "00d8".
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    shown.pathBytes = text::hexEncode(bytes, text::kHexLower);
  }
  return shown;
}

PathText pathText(const std::wstring& name) {
  // Each wchar_t becomes one 16-bit unit, which is exact only where wchar_t has 16 bits.
  return pathText(std::u16string(name.begin(), name.end()));
}

bool nameFromText(const PathText& shown, std::string& name) {
  if (shown.pathBytes.empty()) {
    // `name` is set even when the answer is false, so callers must go by the return value.
    name = shown.path;
    return text::repairUtf8(name) == name;
  }
  return text::hexDecode(shown.pathBytes, name);
}

bool nameFromText(const PathText& shown, std::u16string& name) {
  if (shown.pathBytes.empty()) {
    if (text::repairUtf8(shown.path) != shown.path) return false;
    name = text::utf8ToUtf16(shown.path);
    return true;
  }
  std::string bytes;
  // Two bytes make a unit, so an odd number cannot be a whole name.
  if (!text::hexDecode(shown.pathBytes, bytes) || bytes.size() % 2 != 0) return false;
  name.clear();
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // Through unsigned char, because a byte from 0x80 up may be negative as a char, and its
    // extended sign bits would overwrite the other half.
    name += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return true;
}

bool nameFromText(const PathText& text, std::wstring& name) {
  std::u16string units;
  if (!nameFromText(text, units)) return false;
  name.assign(units.begin(), units.end());
  return true;
}

}  // namespace census
