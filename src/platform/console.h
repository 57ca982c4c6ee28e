// The census's terminal: whether progress can be shown, and text written so
// that it reads right there. The build links console_posix.cpp or
// console_windows.cpp.
#pragma once

#include <cstdio>
#include <string_view>

namespace platform {

bool stderrIsTerminal();

// Writes UTF-8 text to `stream`, stdout or stderr, and flushes it: to a
// Windows console as characters, so it reads right whatever the console's
// code page; anywhere else, redirected too, as the bytes given.
void writeText(std::FILE* stream, std::string_view text);

}  // namespace platform
