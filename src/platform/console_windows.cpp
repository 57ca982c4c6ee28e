// Windows: a console is written as characters, so text reads right whatever
// its code page; anything else gets the UTF-8 bytes.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/files.h"

namespace platform {

bool stderrIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void writeText(std::FILE* stream, std::string_view text) {
  const HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  std::fflush(stream);
  if ((stream != stdout && stream != stderr) || !GetConsoleMode(console, &mode)) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    return;
  }
  // In pieces, as older consoles take no more than about 64 KiB at once.
  const std::wstring wide = fromUtf8(std::string(text));
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
    if (!WriteConsoleW(console, wide.data() + done, piece, &written, nullptr) || written == 0) {
      return;
    }
    done += written;
  }
}

}  // namespace platform
