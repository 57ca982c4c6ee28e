// The words a musician reads for what a bundle holds and what a missing
// file needs: a bundle's platform folder ("x86_64-win") as the system it is
// built for ("64-bit Windows"), and the advice that goes with a plug-in
// built for another system or a library not found. Known from the names
// alone: nothing here looks at the machine or asks a package manager.
#pragma once

#include <string>
#include <vector>

namespace census {

// "64-bit Windows" for "x86_64-win", "macOS" for "MacOS"...; empty for a
// folder that is no platform's ("Resources").
std::string platformWords(const std::string& folder);

// The advice for a plug-in whose bundle holds builds for `held` (platform
// folders) and none for `own`, this system's folder: a Windows plug-in on
// Linux runs only through a Windows host under Wine or a bridge; otherwise
// its maker may offer a build for this system. Empty where it holds none.
std::string otherSystemAdvice(const std::vector<std::string>& held, const std::string& own);

// The advice for a library the system's loader did not find, from its name:
// on Windows the redistributable that installs a Visual C++ or DirectX
// library, or that the plug-in's installer should have put it in place; on
// Linux the package that holds it.
std::string missingLibraryAdvice(const std::string& library, bool windows);

}  // namespace census
