// The census's terminal: whether progress can be shown, and text written so
// that it reads right there. The build links console_posix.cpp or
// console_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

bool stderrIsTerminal();
// The width of the terminal standard error shows in, in columns; 80 when it
// tells none.
std::size_t terminalColumns();
// The width of the terminal standard output shows in, in columns; 0 when
// standard output is no terminal (a pipe, a file) or the terminal tells none.
std::size_t outputColumns();

// Writes UTF-8 text to `stream`, stdout or stderr, and flushes it: to a
// Windows console as characters, so it reads right whatever the console's
// code page; anywhere else, redirected too, as the bytes given. False, with
// the system's words in `problem`, when this or an earlier write to the
// stream failed (a full disk, a closed pipe).
bool writeText(std::FILE* stream, std::string_view text, std::string* problem = nullptr);

}  // namespace platform
