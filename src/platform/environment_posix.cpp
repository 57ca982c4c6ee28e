// POSIX: the environment's bytes, as they are.
#include <cstdlib>

#include "platform/environment.h"

namespace platform {

NativeString environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace platform
