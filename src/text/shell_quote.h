// A path written so that a user can paste it into a shell as one argument,
// and a terminal shows it without acting on any of its bytes.
#pragma once

#include <string>
#include <string_view>

namespace text {

// POSIX shells: in single quotes ('it'\''s'), or, when the name holds a
// control character (C0, DEL, C1) or bytes that are not UTF-8, in bash's and
// zsh's $'...' form with those bytes as \xHH escapes: either way the exact
// bytes, and nothing a terminal acts on.
std::string posixShellQuoted(std::string_view bytes);

// cmd.exe and PowerShell both take "..." as one argument, and a Windows name
// cannot hold '"'. Control characters, which no Windows name holds either,
// become '?' for the terminal's sake.
std::string windowsShellQuoted(std::string_view utf8);

}  // namespace text
