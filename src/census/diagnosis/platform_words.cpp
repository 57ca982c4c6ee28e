/*
 * Turns platform folder names and missing library names into sentences a user can read. Folder
 * names are matched by exact spelling first and by suffix after that, and the advice on other
 * systems reuses those words for the user's own platform. Library advice rests on the start of the
 * name alone, so no file is opened here. Nothing is kept between calls, and an empty string means
 * there is nothing to say.
 */
#include "census/diagnosis/platform_words.h"

#include <algorithm>
#include <cctype>

#include "text/shell_quote.h"

namespace census {
namespace {

std::string lowered(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool endsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool isWindowsFolder(const std::string& folder) { return endsWith(folder, "-win"); }

}  // namespace

std::string platformWords(const std::string& folder) {
  static const std::pair<const char*, const char*> kFolders[] = {
      {"x86_64-win", "64-bit Windows"},
      {"x86-win", "32-bit Windows"},
      {"arm64-win", "Windows on ARM"},
      {"arm64ec-win", "Windows on ARM (ARM64EC)"},
      {"arm64x-win", "Windows on ARM (ARM64X)"},
      {"MacOS", "macOS"},
      {"x86_64-linux", "64-bit Linux"},
      {"i386-linux", "32-bit Linux"},
      {"i686-linux", "32-bit Linux"},
      {"aarch64-linux", "64-bit ARM Linux"},
      {"armv7l-linux", "32-bit ARM Linux"},
  };
  for (const auto& [name, words] : kFolders) {
    if (folder == name) return words;
  }
  // Folders outside the table keep their own prefix: "riscv64-linux" loses its 6-character ending
  // and gives "Linux on riscv64".
  if (endsWith(folder, "-linux")) return "Linux on " + folder.substr(0, folder.size() - 6);
  if (isWindowsFolder(folder)) return "Windows on " + folder.substr(0, folder.size() - 4);
  return {};
}

std::string otherSystemAdvice(const std::vector<std::string>& held, const std::string& own) {
  if (held.empty()) return {};
  // One Windows folder among those held is enough for the bridge advice on Linux, even when a
  // macOS build is there too.
  const bool windows = std::any_of(held.begin(), held.end(), isWindowsFolder);
  if (windows && endsWith(own, "-linux")) {
    return "A Windows plug-in runs on Linux only inside a Windows host under Wine, or through a "
           "bridge such as yabridge; its maker may also offer a Linux build.";
  }
  const std::string words = platformWords(own);
  // An unrecognised folder has no words, so its raw name is shown instead.
  return "Its maker may offer a build for " + (words.empty() ? own : words) + ".";
}

std::string missingLibraryAdvice(const std::string& library, bool windows) {
  // Lowered for matching only, so "MSVCP140.dll" meets "msvcp"; the Linux search below keeps the
  // spelling given.
  const std::string name = lowered(library);
  if (windows) {
    for (const char* start :
         {"msvcp", "vcruntime", "msvcr", "vcomp", "concrt", "vccorlib", "mfc", "ucrtbase"}) {
      if (startsWith(name, start)) {
        return "It is part of the Microsoft Visual C++ Redistributable: installing its current "
               "x64 version usually mends this.";
      }
    }
    for (const char* start :
         {"d3dx9_", "d3dx10_", "d3dx11_", "xinput1_", "xaudio2_", "x3daudio", "d3dcompiler_"}) {
      if (startsWith(name, start)) {
        return "It is part of the DirectX End-User Runtime: installing it usually mends this.";
      }
    }
    return "It is not part of Windows: the plug-in's installer should put it beside the module "
           "or in a system folder, so installing the plug-in again may mend this.";
  }
  // The name is the module's to give: quoted, so that the command shown
  // stays one search whatever it holds.
  return "Installing the package that holds it mends this (on Debian and Ubuntu, `apt-file "
         "search " +
         text::posixShellQuoted(library) +
         "` names it), or installing the plug-in again where the library came with it.";
}

}  // namespace census
