// POSIX: the terminal is a file like any other; text goes out as its bytes.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace platform {

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::size_t terminalColumns() {
  struct winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

std::size_t outputColumns() {
  struct winsize size = {};
  if (isatty(STDOUT_FILENO) != 1 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool writeText(std::FILE* stream, std::string_view text, std::string* problem) {
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), stream);
  // The error flag stays set, so a write that failed earlier is seen here too.
  if (std::fflush(stream) == 0 && !std::ferror(stream)) return true;
  if (problem) *problem = errno != 0 ? std::strerror(errno) : "write failed";
  return false;
}

}  // namespace platform
