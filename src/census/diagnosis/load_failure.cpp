/*
 * Turns a refused load into a reason code and a sentence by asking from the outside in: the
 * bundle's folders, then the file's own header, then the error the loader gave. An empty Diagnosis
 * means that a step found nothing, so the first step with a reason wins. The header step also
 * reports through `sound` whether the Windows steps for missing libraries, functions and
 * assemblies may go on to read the file. A load error always ends in a diagnosis, at worst a plain
 * "load-failed"; a crashed probe gets the first two steps and may get nothing.
 */
#include "census/diagnosis/load_failure.h"

#include <algorithm>

#include "census/diagnosis/loader_message.h"
#include "census/diagnosis/machine_load_errors.h"
#include "census/diagnosis/missing_library.h"
#include "census/diagnosis/module_image.h"
#include "census/diagnosis/platform_words.h"
#include "census/diagnosis/windows_load.h"
#include "platform/files.h"
#include "platform/module_files.h"

namespace census {
namespace {

// Windows's "the specified module could not be found", which it also gives
// for a library the module imports.
constexpr std::uint32_t kModuleNotFound = 126;
// Past this many, a list of names ends in "and N more".
constexpr std::size_t kNamesShown = 8;

using platform::NativeString;

std::string lastName(const NativeString& path) {
  const std::size_t cut = path.find_last_of(platform::kBundleLayout.separators);
  return platform::toUtf8(cut == NativeString::npos ? path : path.substr(cut + 1));
}

// Joins names for a sentence. The vector is a copy, so sorting leaves the caller's order alone,
// and one folder gives the same text however the system lists it. Ten names give the first eight,
// then " and 2 more".
std::string nameList(std::vector<NativeString> names) {
  std::sort(names.begin(), names.end());
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    list += (i == 0 ? "" : ", ") + platform::toUtf8(names[i]);
  }
  if (names.size() > kNamesShown)
    list += " and " + std::to_string(names.size() - kNamesShown) + " more";
  return list;
}

// The bundle layout's folder, "/Contents/x86_64-linux/", as its two names.
std::vector<NativeString> layoutFolders() {
  const auto& layout = platform::kBundleLayout;
  std::vector<NativeString> names;
  std::size_t start = 0;
  // Empty parts between separators are dropped. For "/Contents/x86_64-linux/" the separator at 0
  // adds nothing, 1 to 9 gives "Contents", 10 to 22 gives "x86_64-linux", and start becomes 23,
  // the length, which ends the loop.
  while (start < layout.folder.size()) {
    std::size_t end = layout.folder.find_first_of(layout.separators, start);
    if (end == NativeString::npos) end = layout.folder.size();
    if (end > start) names.emplace_back(layout.folder.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// False also when the path's status cannot be had, so such a folder counts as absent.
bool isFolder(const NativeString& path) {
  platform::FileStatus status;
  return platform::fileStatus(path, status) && status.directory;
}

// Checks the bundle in two stages: whether this system's folder is there, then whether the module
// file is in it. Empty for a module that is not a folder, and for a bundle with its file in place,
// which leaves the question to the header.
Diagnosis diagnoseBundle(const Module& module) {
  const std::vector<NativeString> folders = layoutFolders();
  // The count of two is what makes folders[0] and folders[1] valid below.
  if (!module.status.directory || folders.size() != 2) return {};
  // "Contents/x86_64-linux", "Contents\\x86_64-win": as the system writes paths.
  const NativeString separator(1, platform::kBundleLayout.separators[0]);
  const std::string platformFolder = platform::toUtf8(folders[0] + separator + folders[1]);
  const NativeString contents = platform::joinPath(module.path, folders[0]);
  const NativeString ownFolder = platform::joinPath(contents, folders[1]);
  std::vector<NativeString> names;
  const std::string own = platform::toUtf8(folders[1]);
  // "this system (64-bit Linux, the folder Contents/x86_64-linux)"
  const std::string system = "this system (" +
                             (platformWords(own).empty() ? "" : platformWords(own) + ", ") +
                             "the folder " + platformFolder + ")";
  if (!isFolder(ownFolder)) {
    // Without even the outer folder there is nothing to list, so this case is told apart before
    // listFolder is asked.
    if (!isFolder(contents)) {
      return {"bundle-missing-platform",
              "The bundle holds no build of the plug-in: it has no " +
                  platform::toUtf8(folders[0]) + " folder, where the build for " + system +
                  " would be. Installing the plug-in again may mend it."};
    }
    // What cannot be listed is not known to be missing: the loader's words stand.
    if (!platform::listFolder(contents, names)) return {};
    std::vector<std::string> builds;   // the platform folders
    std::vector<NativeString> others;  // and the rest
    // Sorted here because `builds` is filled in this order and named without nameList, which would
    // sort only its own copy.
    std::sort(names.begin(), names.end());
    for (const NativeString& name : names) {
      const std::string text = platform::toUtf8(name);
      // A folder name that platformWords has words for counts as a build; the rest is kept apart
      // so that it can be mentioned without being called one.
      if (platformWords(text).empty()) {
        others.push_back(name);
      } else {
        builds.push_back(text);
      }
    }
    if (builds.empty()) {
      return {"bundle-missing-platform",
              "The bundle holds no build of the plug-in for " + system +
                  (names.empty() ? "" : " nor for any other system") + "; its " +
                  platform::toUtf8(folders[0]) + " folder " +
                  (names.empty() ? "is empty" : "holds " + nameList(names)) +
                  ". Installing the plug-in again may mend it."};
    }
    // The " and " goes before the last build named, which is the eighth when there are more: three
    // builds read "A, B and C", two read "A and B".
    std::string list;
    for (std::size_t i = 0; i < builds.size() && i < kNamesShown; ++i) {
      list += (i == 0                                          ? ""
               : i + 1 == std::min(builds.size(), kNamesShown) ? " and "
                                                               : ", ") +
              platformWords(builds[i]) + " (" + builds[i] + ")";
    }
    // What else is there may be this system's build under another name;
    // a Mac bundle's own files and the shared resources are not.
    std::vector<NativeString> unusual;
    for (const NativeString& other : others) {
      const std::string text = platform::toUtf8(other);
      if (text != "Resources" && text != "Info.plist" && text != "PkgInfo" &&
          text != "_CodeSignature") {
        unusual.push_back(other);
      }
    }
    return {"bundle-missing-platform",
            "The bundle holds no build of the plug-in for " + system + ", only for " + list +
                (unusual.empty() ? std::string()
                                 : "; its " + platform::toUtf8(folders[0]) + " folder also holds " +
                                       nameList(unusual)) +
                ". " + otherSystemAdvice(builds, own)};
  }
  platform::FileStatus status;
  // Something bears the expected name. A file means that the layout is right and the fault lies
  // elsewhere; a folder of that name can never be loaded.
  if (platform::fileStatus(module.file, status)) {
    if (!status.directory) return {};
    return {"bundle-module-misnamed", "The bundle's " + platformFolder +
                                          platform::toUtf8(separator) + lastName(module.file) +
                                          " is a folder, not the module file."};
  }
  std::string what = "it is empty";
  if (platform::listFolder(ownFolder, names) && !names.empty()) {
    what = "it holds " + nameList(names) + " instead";
  }
  return {"bundle-module-misnamed", "The bundle's " + platformFolder + " folder holds no " +
                                        lastName(module.file) +
                                        ", the file named after the bundle; " + what + "."};
}

// Puts the platform's constants in the form readImageHeader gives, so that sameArchitecture can
// compare the two directly.
ImageKind nativeImage() {
  const platform::NativeImage& native = platform::kNativeImage;
  return {native.pe ? ImageFormat::pe : ImageFormat::elf, native.machine, native.wide,
          native.bigEndian};
}

// What the file's own headers say, when that explains the refusal; else
// empty, and `sound` tells whether the file is a readable image of this
// platform's kind.
Diagnosis diagnoseImage(const Module& module, bool& sound) {
  // Cleared first, so that each early return leaves it false. A file that cannot be opened returns
  // empty with it still false: the import walks are then skipped and the loader's own error
  // speaks.
  sound = false;
  platform::FilePieces pieces;
  std::string error;
  if (!pieces.open(module.file, error)) return {};
  // The reader refers to `pieces` and does not own it, so `file` must not outlive it.
  const ImageFile file{
      [&](std::uint64_t offset, std::size_t size) { return pieces.read(offset, size); },
      pieces.size()};
  const ImageHeader header = readImageHeader(file);
  const std::string name = lastName(module.file);
  const ImageKind native = nativeImage();
  switch (header.kind.format) {
    case ImageFormat::empty:
      return {"not-a-module", name + " is an empty file."};
    case ImageFormat::other:
      return {"not-a-module", name + " is no module: neither a PE nor an ELF image" +
                                  (header.problem.empty() ? "" : " (" + header.problem + ")") +
                                  "."};
    case ImageFormat::pe:
    case ImageFormat::elf:
      break;
  }
  // Asked before header.problem, so a foreign image that is also damaged is reported by its
  // architecture, the more useful answer. An unknown machine proves no mismatch and goes on.
  if (header.machineKnown && !sameArchitecture(header.kind, native)) {
    // A Windows module where Linux runs: the advice for a Windows plug-in.
    const std::vector<std::string> held = {header.kind.format == ImageFormat::pe ? "x86_64-win"
                                                                                 : "other"};
    // otherSystemAdvice expects folder names as found in a bundle, hence the "x86_64-win" in
    // `held`. The "other" entry is never passed on, since this branch needs a PE image.
    const std::string advice =
        header.kind.format == ImageFormat::pe && native.format != ImageFormat::pe
            ? otherSystemAdvice(held, platform::toUtf8(layoutFolders().back()))
            : "Its maker may offer a build for " + machineName(native) + ".";
    return {"wrong-architecture", name + " is " + describeImage(header.kind, native) +
                                      "; this system loads only " + machineName(native) +
                                      " modules. " + advice};
  }
  if (!header.problem.empty()) {
    return {"not-a-module", name + " is no loadable module: " + header.problem + "."};
  }
  sound = true;
  return {};
}

// Why the walk may have missed a library: an import table read only in
// part, or a search stopped early. Empty when neither.
std::string incompleteSearchNote(const MissingLibraries& found, const LibrarySearch& search) {
  std::string note;
  if (!found.unreadableFile.empty()) {
    note = " The import table of " + found.unreadableFile + " could not be read in full (" +
           found.unreadableProblem + ").";
  }
  return note + searchStoppedNote(search.stopped());
}

Diagnosis diagnoseMissingLibraries(const Module& module) {
  LibrarySearch search(module.file, platform::librarySearchFolders());
  const MissingLibraries found =
      findMissingLibraries(module.file, search, providedByAssemblies(module));
  // Taken after the walk, because the walk is what fills in the unreadable file and the reason the
  // search stopped.
  const std::string note = incompleteSearchNote(found, search);
  const std::vector<MissingLibrary>& missing = found.libraries;
  // Nothing missing after a full walk gives an empty result, and the caller falls back to the
  // loader's error. After a partial walk it proves nothing, so the sentence says what cut the walk
  // short.
  if (missing.empty()) {
    if (note.empty()) return {};
    return {"load-failed", "The system could not load " + platform::toUtf8(module.file) +
                               " (error 126: a library it needs was not found), and its "
                               "libraries' files do not show which." +
                               note};
  }
  const std::string moduleName = lastName(module.file);
  std::string list;
  const std::size_t shown = std::min(missing.size(), kNamesShown);
  for (std::size_t i = 0; i < shown; ++i) {
    list += i == 0 ? "" : i + 1 == shown ? " and " : ", ";
    const MissingLibrary& library = missing[i];
    // Each library is named with the file that imports it. When that is not the module itself, it
    // is a library in the module's folder, and the text says so, since the user may not know that
    // file.
    list += library.name + " (needed by " + library.neededBy +
            (library.neededBy == moduleName ? "" : ", a library beside the module") + ")";
  }
  if (missing.size() > shown) list += " and " + std::to_string(missing.size() - shown) + " more";
  return {"missing-dependency", "The plug-in needs files that are not on this system: " + list +
                                    (missing.size() == 1 ? " is" : " are") +
                                    " found neither beside the module, nor in the system "
                                    "folders, nor on PATH." +
                                    note + " " + missingLibraryAdvice(missing[0].name, true)};
}

}  // namespace

// Nothing follows the header step here, so `sound` is dropped.
Diagnosis diagnoseModuleFile(const Module& module) {
  const Diagnosis diagnosis = diagnoseBundle(module);
  if (!diagnosis.reason.empty()) return diagnosis;
  bool sound = false;
  return diagnoseImage(module, sound);
}

Diagnosis diagnoseLoadFailure(const Module& module, const ModuleResult& result) {
  Diagnosis diagnosis = diagnoseBundle(module);
  // The bundle goes first because a module file that is absent cannot be opened, and the header
  // step would then say nothing.
  if (!diagnosis.reason.empty()) return diagnosis;
  bool sound = false;
  diagnosis = diagnoseImage(module, sound);
  if (!diagnosis.reason.empty()) return diagnosis;

  // Parsed without exceptions: a malformed document gives a value that is no object, so the
  // message stays empty and the code 0, and the fallback at the end still answers.
  const Json document = Json::parse(result.document, nullptr, false);
  std::string message;
  if (document.is_object() && document.contains("message") && document["message"].is_string()) {
    message = document["message"].get<std::string>();
  }
  std::uint32_t code = 0;
  if (document.is_object() && document.contains("code") && document["code"].is_number_unsigned()) {
    code = document["code"].get<std::uint32_t>();
  }
  // The steps that read import or manifest tables need a Windows system and a header found sound.
  const bool windowsImage = sound && platform::kNativeImage.pe;
  if (windowsImage && code == kModuleNotFound) {
    diagnosis = diagnoseMissingLibraries(module);
  } else if (windowsImage && code == kProcedureNotFound) {
    diagnosis = diagnoseMissingFunction(module);
  } else if (windowsImage && code == kSideBySideMissing) {
    diagnosis = diagnoseSideBySide(module);
  } else if (platform::kNativeImage.pe && isMachineLoadError(code)) {
    // `sound` is not asked for here: the code alone decides, and a locked file may be one that
    // diagnoseImage could not open either.
    diagnosis = describeMachineLoadError(code, platform::toUtf8(module.file));
  } else if (!message.empty()) {
    diagnosis = readLoaderMessage(message, platform::toUtf8(module.file));
  }
  // The branches above exclude each other, so a Windows code whose step found nothing comes
  // straight to the fallback, without its message being read for known phrases.
  if (!diagnosis.reason.empty()) return diagnosis;

  // The loader's words are preferred to its number: a code of 5 shows as " (error 5)" only when
  // the message is empty, and 0 counts as no code.
  std::string detail = "The system could not load " + platform::toUtf8(module.file);
  if (!message.empty()) {
    detail += ": " + message;
  } else if (code != 0) {
    detail += " (error " + std::to_string(code) + ")";
  }
  return {"load-failed", detail + "."};
}

}  // namespace census
