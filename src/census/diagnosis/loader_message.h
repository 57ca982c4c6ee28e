// What the Linux loader's own message (dlerror's text) says of a module it
// refused: the library it could not find, the symbol it could not bind, the
// file that is of the wrong class or no ELF image at all.
#pragma once

#include <string>

#include "census/diagnosis/diagnosis.h"

namespace census {

// `moduleFile` is the file the probe loaded, as UTF-8. An empty reason when
// the message is none of those this knows.
Diagnosis readLoaderMessage(const std::string& message, const std::string& moduleFile);

}  // namespace census
