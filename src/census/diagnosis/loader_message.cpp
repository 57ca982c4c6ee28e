#include "census/diagnosis/loader_message.h"

#include "census/diagnosis/platform_words.h"

namespace census {
namespace {

// What a symbol not found most often means, and what mends it.
constexpr char kOtherLibraries[] =
    "The plug-in was built for other versions of its libraries than this system has: a build "
    "made for this system, or installing the library it was built with, mends this.";

// The loader writes "<file>: <what went wrong>"; the file is everything up
// to the first of the known phrases from `from` on, since a path may hold
// ": " itself, or a whole phrase.
bool split(const std::string& message, const std::string& phrase, std::size_t from,
           std::string& file, std::string& rest) {
  const std::size_t at = message.find(phrase, from);
  if (at == std::string::npos) return false;
  file = message.substr(0, at);
  rest = message.substr(at + phrase.size());
  return true;
}

std::string lastName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the loader's words name the module itself rather than a library
// it needs. The probe hands the loader the module's path, or for a path too
// long for one call a form reached through an open folder.
bool namesModule(const std::string& file, const std::string& moduleFile) {
  return file == moduleFile || file == "./" + moduleFile || file.rfind("/proc/self/fd/", 0) == 0;
}

// How much of the message is the path the probe passed the loader, when it
// starts with it and ": " follows; else 0. A folder may be named with the
// loader's own phrases ("x: cannot open shared object file"), so they are
// looked for only after it.
std::size_t modulePathLength(const std::string& message, const std::string& moduleFile) {
  for (const std::string& path : {moduleFile, "./" + moduleFile}) {
    if (message.compare(0, path.size() + 2, path + ": ") == 0) return path.size();
  }
  // "/proc/self/fd/N/" and the end of the module's path.
  const std::string prefix = "/proc/self/fd/";
  if (message.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::size_t slash = message.find('/', prefix.size());
  if (slash == std::string::npos) return 0;
  for (std::size_t at = message.find(": ", slash); at != std::string::npos;
       at = message.find(": ", at + 1)) {
    const std::size_t length = at - slash;  // the rest, with its leading '/'
    if (length <= moduleFile.size() &&
        moduleFile.compare(moduleFile.size() - length, length, message, slash, length) == 0) {
      return at;
    }
  }
  return 0;
}

// "Foo.so" or "the library libbar.so.2, which Foo.so uses,".
std::string whoNeeds(const std::string& file, const std::string& moduleFile) {
  if (namesModule(file, moduleFile)) return lastName(moduleFile);
  return "the library " + file + ", which " + lastName(moduleFile) + " uses,";
}

Diagnosis missingLibrary(const std::string& file, const std::string& rest,
                         const std::string& moduleFile) {
  // Only a file that is not there is a missing library; one that cannot be
  // read is a different matter, which the message itself says.
  if (namesModule(file, moduleFile) || rest != ": No such file or directory") return {};
  return {"missing-dependency", lastName(moduleFile) + " needs the library " + file +
                                    " (itself or through one of its libraries), which the "
                                    "system's loader did not find. " +
                                    missingLibraryAdvice(file, false)};
}

Diagnosis missingVersion(const std::string& message, const std::string& moduleFile) {
  // "<library>: version `<version>' not found (required by <file>)"
  const std::string opening = ": version `", middle = "' not found (required by ";
  const std::size_t open = message.find(opening);
  const std::size_t close = open == std::string::npos ? open : message.find(middle, open);
  if (close == std::string::npos || message.empty() || message.back() != ')') return {};
  const std::string library = message.substr(0, open);
  const std::string version = message.substr(open + opening.size(), close - open - opening.size());
  const std::size_t fileAt = close + middle.size();
  const std::string file = message.substr(fileAt, message.size() - 1 - fileAt);
  return {"missing-dependency", "The system's " + library + " is older than " +
                                    whoNeeds(file, moduleFile) + " needs: it lacks version " +
                                    version +
                                    ". A newer system, or a build of the plug-in made for this "
                                    "one, mends this."};
}

}  // namespace

Diagnosis readLoaderMessage(const std::string& message, const std::string& moduleFile) {
  const std::size_t from = modulePathLength(message, moduleFile);
  std::string file, rest;
  if (split(message, ": cannot open shared object file", from, file, rest)) {
    return missingLibrary(file, rest, moduleFile);
  }
  if (split(message, ": undefined symbol: ", from, file, rest)) {
    return {"unresolved-symbol", "The system's loader found no library that provides the symbol " +
                                     rest + ", which " + whoNeeds(file, moduleFile) + " needs. " +
                                     kOtherLibraries};
  }
  // "<file>: symbol <name> version <version> not defined in file <library>
  // with link time reference"
  if (split(message, ": symbol ", from, file, rest)) {
    const std::string notDefined = " not defined in file ", tail = " with link time reference";
    const std::size_t at = rest.find(notDefined);
    if (at != std::string::npos && rest.size() >= tail.size() &&
        rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0) {
      const std::string library =
          rest.substr(at + notDefined.size(), rest.size() - tail.size() - at - notDefined.size());
      return {"unresolved-symbol", "The system's " + library + " lacks the symbol " +
                                       rest.substr(0, at) + ", which " +
                                       whoNeeds(file, moduleFile) + " needs. " + kOtherLibraries};
    }
  }
  if (message.find(": version `", from) != std::string::npos) {
    return missingVersion(message, moduleFile);
  }
  if (split(message, ": wrong ELF class: ", from, file, rest)) {
    const std::string bits = rest == "ELFCLASS32"   ? "32-bit"
                             : rest == "ELFCLASS64" ? "64-bit"
                                                    : rest;
    return {"wrong-architecture",
            (namesModule(file, moduleFile) ? lastName(moduleFile) : "The library " + file) +
                " is a " + bits +
                " module, which this system's loader "
                "does not take (" +
                rest + ")."};
  }
  for (const char* phrase : {": invalid ELF header", ": file too short"}) {
    if (split(message, phrase, from, file, rest) && rest.empty()) {
      return {"not-a-module",
              (namesModule(file, moduleFile) ? lastName(moduleFile) : "The library " + file) +
                  " is no ELF image: the loader says \"" + (phrase + 2) + "\"."};
    }
  }
  return {};
}

}  // namespace census
