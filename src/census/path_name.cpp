#include "census/path_name.h"

#include <algorithm>
#include <vector>

#include "census/result.h"

namespace census {
namespace {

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
  return path.empty() || path[0] != '\\' ? String() : String(1, Char('\\'));
}

template <class Char>
std::basic_string<Char> normalize(std::basic_string<Char> path, PathStyle style) {
  using String = std::basic_string<Char>;
  const Char separator = style == PathStyle::windows ? '\\' : '/';
  String root;
  std::size_t rest = 0;
  if (style == PathStyle::windows) {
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
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && !(part.size() == 1 && part[0] == '.')) {
      parts.push_back(std::move(part));
    }
    at = end + 1;
  }
  String normal = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) normal += separator;
    normal += parts[i];
  }
  return normal;
}

const char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& into, unsigned char byte) {
  into += kHexDigits[byte >> 4];
  into += kHexDigits[byte & 15];
}

bool unhex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  const auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = value(hex[i]), low = value(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

void appendUtf8(std::string& into, char32_t c) {
  if (c < 0x80) {
    into += static_cast<char>(c);
  } else if (c < 0x800) {
    into += static_cast<char>(0xC0 | (c >> 6));
    into += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    into += static_cast<char>(0xE0 | (c >> 12));
    into += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    into += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    into += static_cast<char>(0xF0 | (c >> 18));
    into += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    into += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    into += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 to UTF-8; false when a surrogate stands alone (it becomes U+FFFD).
bool utf16ToUtf8(const std::u16string& units, std::string& text) {
  bool exact = true;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      appendUtf8(text, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(text, 0xFFFD);
      exact = false;
    } else {
      appendUtf8(text, unit);
    }
  }
  return exact;
}

// UTF-8 known to be well formed, to UTF-16.
std::u16string utf8ToUtf16(const std::string& text) {
  std::u16string units;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (text[i + k] & 0x3F);
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
    i += length;
  }
  return units;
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
  PathText text{repairUtf8(name), ""};
  if (text.path != name) {
    for (char byte : name) appendHex(text.pathBytes, static_cast<unsigned char>(byte));
  }
  return text;
}

PathText pathText(const std::u16string& name) {
  PathText text;
  if (!utf16ToUtf8(name, text.path)) {
    for (char16_t unit : name) {
      appendHex(text.pathBytes, static_cast<unsigned char>(unit & 0xFF));
      appendHex(text.pathBytes, static_cast<unsigned char>(unit >> 8));
    }
  }
  return text;
}

PathText pathText(const std::wstring& name) {
  return pathText(std::u16string(name.begin(), name.end()));
}

bool nameFromText(const PathText& text, std::string& name) {
  if (text.pathBytes.empty()) {
    name = text.path;
    return repairUtf8(name) == name;
  }
  return unhex(text.pathBytes, name);
}

bool nameFromText(const PathText& text, std::u16string& name) {
  if (text.pathBytes.empty()) {
    if (repairUtf8(text.path) != text.path) return false;
    name = utf8ToUtf16(text.path);
    return true;
  }
  std::string bytes;
  if (!unhex(text.pathBytes, bytes) || bytes.size() % 2 != 0) return false;
  name.clear();
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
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
