// What the Windows build makes of the numbers the file system gives: file
// times and file identities. Plain arithmetic, so both builds test it.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/files.h"

namespace platform {

// A Windows file time (100-ns ticks since 1601) as nanoseconds since 1970,
// what the POSIX build stores too, so both builds mean the same. Times past
// the year 2262 or before 1678 do not fit and are held at the nearest end.
inline std::int64_t fileTimeToUnixNanoseconds(std::uint64_t ticks) {
  constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (ticks > static_cast<std::uint64_t>(kMax)) return kMax;  // not a valid file time
  const std::int64_t since1970 = static_cast<std::int64_t>(ticks) - kTicksFrom1601To1970;
  if (since1970 > kMax / 100) return kMax;
  if (since1970 < kMin / 100) return kMin;
  return since1970 * 100;
}

// What the two calls that tell a file's identity answered: the 128-bit file
// ID with the 64-bit volume serial (FileIdInfo, which some file systems and
// older Windows lack), and the 64-bit file index with the 32-bit serial.
struct IdentityAnswers {
  bool hasLongId = false;
  std::uint64_t longVolume = 0;
  unsigned char longId[16] = {};  // as the file system stores it, least significant byte first
  bool hasShortId = false;
  std::uint32_t shortVolume = 0;
  std::uint64_t shortIndex = 0;
};

// The 128-bit ID where the file system gives one; else the 64-bit index. A
// zero ID means the file system gives none (some network and virtual
// drives), and the identity is then unknown. An all-ones index is no
// identity either (what FAT reports for files it cannot number).
inline FileIdentity identityFrom(const IdentityAnswers& answers) {
  FileIdentity identity;
  if (answers.hasLongId) {
    std::uint64_t low = 0, high = 0;
    for (int i = 7; i >= 0; --i) low = (low << 8) | answers.longId[i];
    for (int i = 15; i >= 8; --i) high = (high << 8) | answers.longId[i];
    if (low != 0 || high != 0) {
      identity.volume = answers.longVolume;
      identity.indexHigh = high;
      identity.index = low;
      return identity;
    }
  }
  if (answers.hasShortId && answers.shortIndex != 0 &&
      answers.shortIndex != std::numeric_limits<std::uint64_t>::max()) {
    identity.volume = answers.shortVolume;
    identity.index = answers.shortIndex;
  }
  return identity;
}

}  // namespace platform
