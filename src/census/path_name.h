// Naming a module: one spelling for every way of writing its path, and a
// text form of that spelling that loses nothing. Pure logic over the path's
// characters, so both platforms' rules are tested on either build.
#pragma once

#include <string>

namespace census {

// How a platform writes paths.
enum class PathStyle {
  posix,    // "/" only; names are bytes compared exactly
  windows,  // "\" or "/"; drive letters, "\\server\share\" and "\\?\" roots
};

// The one spelling of an absolute path: no "." or ".." parts, no doubled or
// trailing separators, "/" on POSIX; on Windows backslashes, an upper-case
// drive letter and "\\?\X:\..." or "\\?\UNC\server\share\..." written in the
// plain form. A root keeps its separator ("/", "C:\", "\\server\share\"), and
// ".." never climbs above it. Links are not resolved: a link is a path of its
// own. Relative input is made absolute by the platform first.
std::string normalizePath(const std::string& absolute, PathStyle style);
std::wstring normalizePath(const std::wstring& absolute, PathStyle style);
std::u16string normalizePath(const std::u16string& absolute, PathStyle style);

// A name as text: `path` is UTF-8 for display, and `pathBytes` is empty when
// `path` gives the name back exactly. Otherwise (bytes that are not UTF-8 on
// POSIX, a lone surrogate on Windows) `path` has U+FFFD in their place and
// `pathBytes` holds the name exactly, in lower-case hex: its bytes on POSIX,
// its UTF-16 code units as little-endian bytes on Windows.
struct PathText {
  std::string path;
  std::string pathBytes;
};

PathText pathText(const std::string& name);     // bytes
PathText pathText(const std::u16string& name);  // UTF-16 code units
PathText pathText(const std::wstring& name);    // UTF-16 code units where wchar_t is 16 bits

// The name back from its text form. False when `pathBytes` is not hex of
// whole characters, or `path` is not UTF-8.
bool nameFromText(const PathText& text, std::string& name);
bool nameFromText(const PathText& text, std::u16string& name);
bool nameFromText(const PathText& text, std::wstring& name);

}  // namespace census
