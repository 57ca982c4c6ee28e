// Sixteen bytes of text compared at once, in vector registers (GCC's and
// Clang's vector types: SSE2 on x86-64, NEON on ARM), for a pass over JSON
// text that looks for the few bytes that matter in long runs of others.
#pragma once

#include <cstdint>
#include <cstring>

namespace census {

typedef unsigned char Bytes16 __attribute__((vector_size(16)));

inline Bytes16 loadBytes16(const unsigned char* bytes) {
  Bytes16 lanes;
  std::memcpy(&lanes, bytes, sizeof lanes);
  return lanes;
}

// The place of the first lane set in a comparison's result (each lane all
// ones or zero), or 16 when none is.
inline unsigned firstSetLane(const Bytes16& lanes) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "lane 0 is the lowest byte");
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  if (halves[0] != 0) return static_cast<unsigned>(__builtin_ctzll(halves[0])) / 8;
  if (halves[1] != 0) return 8 + static_cast<unsigned>(__builtin_ctzll(halves[1])) / 8;
  return 16;
}

}  // namespace census
