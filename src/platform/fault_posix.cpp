// A child's fault in words, POSIX: the signal's name and description.
#include <signal.h>
#include <string.h>

#include "platform/children.h"

namespace platform {

std::string faultName(bool signalled, std::uint32_t code) {
  if (!signalled) return "exit status " + std::to_string(code);
  const int number = static_cast<int>(code);
  const char* abbreviation = sigabbrev_np(number);
  const char* description = sigdescr_np(number);
  if (!abbreviation) return "signal " + std::to_string(code);
  std::string name = std::string("SIG") + abbreviation;
  if (description) name += std::string(" (") + description + ")";
  return name;
}

}  // namespace platform
