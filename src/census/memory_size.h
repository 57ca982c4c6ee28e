// Sizes of memory as a user writes them on the command line: "512M", "2G".
#pragma once

#include <cstdint>
#include <string>

namespace census {

// A whole number of bytes, or of KiB, MiB, GiB or TiB with the suffix K, M,
// G or T (either case). False for anything else, for zero, and for a size
// that does not fit 64 bits.
bool parseMemorySize(const std::string& text, std::uint64_t& bytes);

}  // namespace census
