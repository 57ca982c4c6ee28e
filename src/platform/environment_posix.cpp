// POSIX: the environment's bytes, as they are; the time zone TZ or
// /etc/localtime says.
#include <cstdlib>
#include <ctime>

#include "platform/environment.h"

namespace platform {

NativeString environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool localZoneAt(std::int64_t utcSeconds, std::int64_t& offsetSeconds, std::string& name) {
  const std::time_t moment = static_cast<std::time_t>(utcSeconds);
  std::tm local{};
  if (!localtime_r(&moment, &local)) return false;
  offsetSeconds = local.tm_gmtoff;
  name = local.tm_zone ? local.tm_zone : "";
  return true;
}

}  // namespace platform
