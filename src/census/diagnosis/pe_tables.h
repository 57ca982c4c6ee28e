// The tables of a PE image that explain the load failures Windows users meet
// beyond a missing library: the functions it imports by name, the functions
// a library exports, the libraries it loads only when first called (delay
// imports), and the side-by-side assemblies its manifest asks for. Read from
// the file, never run, with the bounds of module_image.h: a table that lies
// is a `problem`, never a read past what the file holds.
#pragma once

#include <string>
#include <vector>

#include "census/diagnosis/module_image.h"

namespace census {

// The functions taken by name from one library; those taken by ordinal
// number have no name to check and are left out.
struct ImportedFunctions {
  std::string library;
  std::vector<std::string> functions;
};

struct ImportedFunctionList {
  std::vector<ImportedFunctions> libraries;
  std::string problem;
};

// From the import table (directory 1), in its order.
ImportedFunctionList readPeImportedFunctions(const ImageFile& file);
// From the delay-import table (directory 13): libraries the loader leaves
// alone until the module first calls into them, so a missing one ends the
// process with 0xC06D007E (0xC06D007F for a missing function) only then.
ImportedFunctionList readPeDelayImports(const ImageFile& file);

struct ExportList {
  std::vector<std::string> names;
  std::string problem;
};
// The names the export table (directory 0) gives, forwarded ones too.
ExportList readPeExports(const ImageFile& file);

// A side-by-side assembly a manifest depends on.
struct AssemblyReference {
  std::string name;  // "Microsoft.VC90.CRT"
  std::string version;
  std::string architecture;  // processorArchitecture, may be empty
};

struct AssemblyList {
  std::vector<AssemblyReference> assemblies;
  std::string problem;
};
// The dependent assemblies of the image's manifest resources (RT_MANIFEST).
AssemblyList readManifestAssemblies(const ImageFile& file);
// Which assemblies every Windows has (Microsoft.Windows.*): never the one
// that is missing.
bool isSystemAssembly(const AssemblyReference& assembly);
// Whether a library of this name comes from the assembly, not from a folder
// (msvcr90.dll from Microsoft.VC90.CRT, which lives in WinSxS).
bool assemblyProvides(const AssemblyReference& assembly, const std::string& library);

}  // namespace census
