// A bundle's moduleinfo.json, the module described without loading it,
// compared with what its factory reported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "census/discovery.h"
#include "census/result.h"

namespace census {

// A real moduleinfo.json takes a few hundred bytes a class; a bigger file is
// unreadable rather than read whole.
constexpr std::uint64_t kMaxModuleInfoSize = 8 << 20;
// Differences past this many are only counted.
constexpr std::size_t kDifferencesListed = 1000;

// Absent when the module is no bundle or its bundle has no moduleinfo.json
// (Contents/Resources/moduleinfo.json, or Contents/moduleinfo.json in older
// bundles). `document` is the module's report (compact JSON text), empty
// when there is none.
ModuleInfoCheck checkModuleInfo(const Module& module, const std::string& document);

// The same for the file's text, leaving `file` empty.
ModuleInfoCheck checkModuleInfoText(std::string_view text, const std::string& document);

}  // namespace census
