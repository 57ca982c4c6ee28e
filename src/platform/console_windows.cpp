// Windows: a console is written as characters, so text reads right whatever
// its code page; anything else gets the UTF-8 bytes.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/handle_windows.h"

namespace platform {

bool stderrIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::size_t terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 80;
}

std::size_t outputColumns() {
  // A console's window; a redirected handle is no console and fails here.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

bool writeText(std::FILE* stream, std::string_view text, std::string* problem) {
  const HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  std::fflush(stream);
  if ((stream != stdout && stream != stderr) || !GetConsoleMode(console, &mode)) {
    errno = 0;
    std::fwrite(text.data(), 1, text.size(), stream);
    // The error flag stays set, so a write that failed earlier is seen here too.
    if (std::fflush(stream) == 0 && !std::ferror(stream)) return true;
    if (problem) *problem = errno != 0 ? std::strerror(errno) : "write failed";
    return false;
  }
  // In pieces, as older consoles take no more than about 64 KiB at once.
  const std::wstring wide = fromUtf8(std::string(text));
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
    if (!WriteConsoleW(console, wide.data() + done, piece, &written, nullptr) || written == 0) {
      if (problem) *problem = systemMessage("the console", GetLastError());
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace platform
