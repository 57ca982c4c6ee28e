// POSIX: the terminal is a file like any other; text goes out as its bytes.
#include <unistd.h>

#include <cstdio>

#include "platform/console.h"

namespace platform {

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void writeText(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace platform
