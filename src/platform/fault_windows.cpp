// A child's fault in words, Windows: the exception code that ended it, or
// the exit status its own exit or the C run time's abort left.
#include <cstdio>

#include "platform/children.h"

namespace platform {
namespace {

struct KnownCode {
  std::uint32_t code;
  const char* name;
};

constexpr KnownCode kKnownCodes[] = {
    {0xC0000005, "an access violation"},
    {0xC00000FD, "a stack overflow"},
    {0xC0000409, "a fail-fast exit (stack buffer overrun or __fastfail)"},
    {0xC0000374, "heap corruption"},
    {0xC000001D, "an illegal instruction"},
    {0xC0000096, "a privileged instruction"},
    {0xC0000094, "an integer division by zero"},
    {0xC0000095, "an integer overflow"},
    {0xC000008C, "an array bounds exception"},
    {0xC000008E, "a floating-point division by zero"},
    {0xC0000006, "an in-page error (the file could not be read)"},
    {0xC0000135, "a missing DLL"},
    {0xC0000139, "a missing entry point"},
    {0xC0000142, "a DLL initialization failure"},
    {0x80000003, "a breakpoint"},
    {0xE06D7363, "an unhandled C++ exception"},
    {0xC0000017, "running out of memory"},
    {0xC000013A, "Ctrl-C"},
};

}  // namespace

std::string faultName(bool, std::uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  for (const KnownCode& known : kKnownCodes) {
    if (known.code == code) return std::string(known.name) + " (" + hex + ")";
  }
  if (code == 3) return "abort (exit status 3)";
  if (code >= 0xC0000000) return std::string("exception ") + hex;
  return "exit status " + std::to_string(code);
}

}  // namespace platform
