#include "census/diagnosis/pe_tables.h"

#include <algorithm>
#include <cstdint>

#include "census/diagnosis/library_names.h"

namespace census {
namespace {

// Past these a table is taken to lie, not to be read to its end.
constexpr std::size_t kMaxLibraries = 4096;
constexpr std::size_t kMaxFunctions = 65536;  // imported from all libraries; exported
constexpr std::size_t kMaxNameLength = 512;
constexpr std::size_t kMaxManifestBytes = 1 << 16;
constexpr std::size_t kMaxResourceEntries = 64;  // per level of the resource tree
constexpr std::size_t kMaxAssemblies = 64;
constexpr std::size_t kMaxManifests = 16;  // a DLL has one, a program two or three

constexpr std::size_t kExportDirectory = 0, kImportDirectory = 1, kResourceDirectory = 2,
                      kDelayImportDirectory = 13;
constexpr std::uint32_t kManifestType = 24;  // RT_MANIFEST

// Numbers read where the image's addresses lead; a read that falls outside
// the file, or is cut short by its end, fails instead.
class ImageReader {
 public:
  ImageReader(const ImageFile& file, const PeMap& map) : file_(file), map_(map) {}

  bool number(std::uint32_t rva, unsigned size, std::uint64_t& value) const {
    std::uint64_t offset = 0;
    if (!map_.fileOffset(rva, offset) || offset >= file_.size) return false;
    const std::string bytes = file_.read(offset, size);
    if (bytes.size() < size) return false;
    value = 0;
    for (unsigned i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return true;
  }
  bool u32(std::uint32_t rva, std::uint32_t& value) const {
    std::uint64_t wide = 0;
    if (!number(rva, 4, wide)) return false;
    value = static_cast<std::uint32_t>(wide);
    return true;
  }
  // A zero-ended name of at least one character.
  bool name(std::uint32_t rva, std::string& text) const {
    std::uint64_t offset = 0;
    if (!map_.fileOffset(rva, offset) || offset >= file_.size) return false;
    text = file_.read(offset, kMaxNameLength);
    const std::size_t end = text.find('\0');
    if (end == std::string::npos || end == 0) return false;
    text.resize(end);
    return true;
  }
  bool bytes(std::uint32_t rva, std::size_t size, std::string& text) const {
    std::uint64_t offset = 0;
    if (!map_.fileOffset(rva, offset) || offset >= file_.size) return false;
    text = file_.read(offset, size);
    return text.size() == size;
  }
  bool wide() const { return map_.wide; }

 private:
  const ImageFile& file_;
  const PeMap& map_;
};

// The names in a table of thunks (import lookup or name table): entries of
// 8 bytes (PE32+) or 4, ending at zero; an entry with its top bit set is an
// ordinal, otherwise the address of a 2-byte hint and the name.
bool readThunkNames(const ImageReader& image, std::uint32_t table, ImportedFunctions& library,
                    std::size_t& entriesRead, std::string& problem) {
  const unsigned size = image.wide() ? 8 : 4;
  const std::uint64_t ordinalBit = image.wide() ? 1ull << 63 : 1ull << 31;
  for (std::size_t i = 0; entriesRead++ < kMaxFunctions; ++i) {
    std::uint64_t entry = 0;
    if (!image.number(static_cast<std::uint32_t>(table + i * size), size, entry)) {
      problem = "the functions imported from " + library.library + " lie outside the file";
      return false;
    }
    if (entry == 0) return true;
    if (entry & ordinalBit) continue;
    std::string function;
    if (!image.name(static_cast<std::uint32_t>(entry + 2), function)) {
      problem = "a function imported from " + library.library + " has no readable name";
      return false;
    }
    library.functions.push_back(function);
  }
  problem = "its import tables name more than " + std::to_string(kMaxFunctions) + " functions";
  return false;
}

// One walk over either table of descriptors: `size` bytes each, the
// library's name and its table of names at the given places, the first
// descriptor without a name ending it.
struct DescriptorLayout {
  std::size_t directory;
  std::uint32_t size;
  std::uint32_t nameAt;
  std::uint32_t namesAt;
  std::uint32_t fallbackNamesAt;  // where the names are when the first is zero
};

ImportedFunctionList readDescriptors(const ImageFile& file, const DescriptorLayout& layout) {
  ImportedFunctionList list;
  const PeMap map = readPeMap(file);
  if (!map.problem.empty()) {
    list.problem = map.problem;
    return list;
  }
  const PeDirectory directory = map.directory(layout.directory);
  const std::uint32_t table = directory.rva;
  if (table == 0) return list;
  const ImageReader image(file, map);
  std::size_t entriesRead = 0;
  // The directory's size bounds the table where it is given; the zero entry
  // that ends it may then be missing.
  const std::size_t count = directory.size
                                ? std::min<std::size_t>(directory.size / layout.size, kMaxLibraries)
                                : kMaxLibraries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t at = static_cast<std::uint32_t>(table + i * layout.size);
    std::uint32_t nameRva = 0, names = 0;
    if (!image.u32(at + layout.nameAt, nameRva) || !image.u32(at + layout.namesAt, names)) {
      list.problem = "its import table runs past the file's end";
      return list;
    }
    if (nameRva == 0) return list;
    ImportedFunctions library;
    if (!image.name(nameRva, library.library)) {
      list.problem = "an imported library's name is empty or outside the file";
      return list;
    }
    if (names == 0 && !image.u32(at + layout.fallbackNamesAt, names)) names = 0;
    if (names != 0 && !readThunkNames(image, names, library, entriesRead, list.problem)) {
      return list;
    }
    list.libraries.push_back(std::move(library));
  }
  if (count < kMaxLibraries) return list;
  list.problem = "its import table names more than " + std::to_string(kMaxLibraries) + " libraries";
  return list;
}

// ---- Manifests ----

// The value of attribute `name` in the element text, or empty.
std::string attribute(const std::string& element, const std::string& name) {
  for (std::size_t at = element.find(name); at != std::string::npos;
       at = element.find(name, at + 1)) {
    const bool wordStart = at > 0 && (element[at - 1] == ' ' || element[at - 1] == '\t' ||
                                      element[at - 1] == '\n' || element[at - 1] == '\r');
    std::size_t equals = at + name.size();
    while (equals < element.size() && element[equals] == ' ') ++equals;
    if (!wordStart || equals >= element.size() || element[equals] != '=') continue;
    std::size_t quote = equals + 1;
    while (quote < element.size() && element[quote] == ' ') ++quote;
    if (quote >= element.size() || (element[quote] != '"' && element[quote] != '\'')) continue;
    const std::size_t end = element.find(element[quote], quote + 1);
    if (end == std::string::npos) return "";
    return element.substr(quote + 1, end - quote - 1);
  }
  return "";
}

// Where the element whose local name is `name` starts (its '<'), with or
// without a namespace prefix, from `from` on.
std::size_t findElement(const std::string& text, const std::string& name, std::size_t from) {
  for (std::size_t at = text.find(name, from); at != std::string::npos;
       at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if (after < text.size() && std::string(" \t\r\n/>").find(text[after]) == std::string::npos) {
      continue;
    }
    std::size_t start = at;
    while (start > 0 && text[start - 1] != '<' && text[start - 1] != '/' &&
           text[start - 1] != ' ' && text[start - 1] != '>') {
      --start;  // a prefix such as "asmv1:"
    }
    if (start > 0 && text[start - 1] == '<' && (start == at || text[at - 1] == ':')) {
      return start - 1;
    }
  }
  return std::string::npos;
}

// Each search starts past the identity element before it: a prefixed name
// ("<asmv1:dependentAssembly") starts before where it was found.
void readAssemblies(const std::string& manifest, std::vector<AssemblyReference>& assemblies) {
  for (std::size_t from = 0; assemblies.size() < kMaxAssemblies;) {
    const std::size_t at = findElement(manifest, "dependentAssembly", from);
    if (at == std::string::npos) return;
    const std::size_t identity = findElement(manifest, "assemblyIdentity", at);
    if (identity == std::string::npos) return;
    const std::size_t end = manifest.find('>', identity);
    if (end == std::string::npos) return;
    const std::string element = manifest.substr(identity, end - identity);
    AssemblyReference assembly{attribute(element, "name"), attribute(element, "version"),
                               attribute(element, "processorArchitecture")};
    if (!assembly.name.empty()) assemblies.push_back(assembly);
    from = end + 1;
  }
}

// An entry of a resource directory: its ID or name, and where its
// subdirectory (top bit set) or data entry lies from the tree's root.
struct ResourceEntry {
  std::uint32_t id;
  std::uint32_t target;
};

bool readResourceEntries(const ImageReader& image, std::uint32_t directory,
                         std::vector<ResourceEntry>& entries) {
  std::uint64_t named = 0, numbered = 0;
  if (!image.number(directory + 12, 2, named) || !image.number(directory + 14, 2, numbered)) {
    return false;
  }
  const std::uint64_t count = std::min<std::uint64_t>(named + numbered, kMaxResourceEntries);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t at = static_cast<std::uint32_t>(directory + 16 + 8 * i);
    ResourceEntry entry{};
    if (!image.u32(at, entry.id) || !image.u32(at + 4, entry.target)) return false;
    entries.push_back(entry);
  }
  return true;
}

constexpr std::uint32_t kSubdirectory = 0x80000000u;

// The manifests under one name of the manifest type: one per language.
bool readManifestsOfName(const ImageReader& image, std::uint32_t root, std::uint32_t directory,
                         std::size_t& manifestsRead, std::vector<AssemblyReference>& assemblies) {
  std::vector<ResourceEntry> languages;
  if (!readResourceEntries(image, directory, languages)) return false;
  for (const ResourceEntry& language : languages) {
    if (language.target & kSubdirectory) continue;  // data lies one level down, never further
    if (++manifestsRead > kMaxManifests) return true;
    std::uint32_t dataRva = 0, size = 0;
    const std::uint32_t entry = root + language.target;
    if (!image.u32(entry, dataRva) || !image.u32(entry + 4, size)) return false;
    std::string manifest;
    if (!image.bytes(dataRva, std::min<std::size_t>(size, kMaxManifestBytes), manifest)) {
      return false;
    }
    readAssemblies(manifest, assemblies);
  }
  return true;
}

}  // namespace

ImportedFunctionList readPeImportedFunctions(const ImageFile& file) {
  // IMAGE_IMPORT_DESCRIPTOR: the lookup table first, the name at 12, the
  // address table (which names them too before binding) at 16.
  return readDescriptors(file, {kImportDirectory, 20, 12, 0, 16});
}

ImportedFunctionList readPeDelayImports(const ImageFile& file) {
  // IMAGE_DELAYLOAD_DESCRIPTOR: attributes, the name at 4, the module
  // handle, the address table, the name table at 16.
  return readDescriptors(file, {kDelayImportDirectory, 32, 4, 16, 16});
}

ExportList readPeExports(const ImageFile& file) {
  ExportList list;
  const PeMap map = readPeMap(file);
  if (!map.problem.empty()) {
    list.problem = map.problem;
    return list;
  }
  const std::uint32_t directory = map.directory(kExportDirectory).rva;
  if (directory == 0) return list;
  const ImageReader image(file, map);
  std::uint32_t count = 0, names = 0;
  if (!image.u32(directory + 24, count) || !image.u32(directory + 32, names)) {
    list.problem = "its export table lies outside the file";
    return list;
  }
  if (count > kMaxFunctions) {
    list.problem = "its export table names more than " + std::to_string(kMaxFunctions);
    return list;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t nameRva = 0;
    std::string name;
    if (!image.u32(names + 4 * i, nameRva) || !image.name(nameRva, name)) {
      list.problem = "an exported name lies outside the file";
      return list;
    }
    list.names.push_back(name);
  }
  return list;
}

AssemblyList readManifestAssemblies(const ImageFile& file) {
  AssemblyList list;
  const PeMap map = readPeMap(file);
  if (!map.problem.empty()) {
    list.problem = map.problem;
    return list;
  }
  const std::uint32_t root = map.directory(kResourceDirectory).rva;
  if (root == 0) return list;
  const ImageReader image(file, map);
  std::size_t manifestsRead = 0;
  std::vector<ResourceEntry> types;
  if (!readResourceEntries(image, root, types)) {
    list.problem = "its resource table lies outside the file";
    return list;
  }
  for (const ResourceEntry& type : types) {
    if (type.id != kManifestType || !(type.target & kSubdirectory)) continue;
    std::vector<ResourceEntry> names;
    if (!readResourceEntries(image, root + (type.target & ~kSubdirectory), names)) {
      list.problem = "its manifest resources lie outside the file";
      return list;
    }
    for (const ResourceEntry& name : names) {
      if (!(name.target & kSubdirectory)) continue;
      if (!readManifestsOfName(image, root, root + (name.target & ~kSubdirectory), manifestsRead,
                               list.assemblies)) {
        list.problem = "a manifest resource lies outside the file";
        return list;
      }
    }
  }
  return list;
}

bool isSystemAssembly(const AssemblyReference& assembly) {
  return lowerAscii(assembly.name).rfind("microsoft.windows.", 0) == 0;
}

bool assemblyProvides(const AssemblyReference& assembly, const std::string& library) {
  // Microsoft.VC80.CRT, Microsoft.VC90.MFC, ...: the run times of Visual
  // C++ 2005 and 2008, whose libraries carry the version in their names.
  const std::string name = lowerAscii(assembly.name);
  const std::string prefix = "microsoft.vc";
  if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 3) return false;
  const std::string version = name.substr(prefix.size(), 2);  // "80", "90"
  const std::string part = name.substr(prefix.size() + 3);    // "crt", "mfc", ...
  const std::string file = lowerAscii(library);
  if (part == "crt") {
    return file == "msvcr" + version + ".dll" || file == "msvcp" + version + ".dll" ||
           file == "msvcm" + version + ".dll";
  }
  if (part == "mfc" || part == "mfcloc") {
    return file.rfind("mfc", 0) == 0 && file.find(version) != std::string::npos;
  }
  if (part == "atl") return file == "atl" + version + ".dll";
  if (part == "openmp") return file == "vcomp" + version + ".dll" || file == "vcomp.dll";
  return false;
}

}  // namespace census
