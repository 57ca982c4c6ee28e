// Inside the POSIX platform: what this build's processor is called where
// modules are concerned: the bundle folder the loader's modules live in
// (Contents/<name>-linux) and the ELF image the loader takes. One table, so
// the probe and the load diagnosis cannot disagree.
#pragma once

#include <elf.h>

#include <cstdint>

namespace platform {

struct Processor {
  const char* bundleFolder;  // inside a bundle, where the module lives
  std::uint16_t elfMachine;
  bool wide;  // 64-bit images
};

#if defined(__x86_64__)
constexpr Processor kProcessor = {"/Contents/x86_64-linux/", EM_X86_64, true};
#elif defined(__aarch64__)
constexpr Processor kProcessor = {"/Contents/aarch64-linux/", EM_AARCH64, true};
#elif defined(__i386__)
constexpr Processor kProcessor = {"/Contents/i386-linux/", EM_386, false};
#elif defined(__arm__)
constexpr Processor kProcessor = {"/Contents/armv7l-linux/", EM_ARM, false};
#else
#error "name this processor's VST 3 bundle folder and ELF machine"
#endif

}  // namespace platform
