/*
 * Builds small PE images in memory and checks what the readers find in them: imports, delay
 * imports, exports and the assemblies named in the manifest. PeBuilder makes the bytes, memoryFile
 * presents them as a file, and each reader returns its list together with a problem text that
 * stays empty when the tables are sound. The last test damages such an image and asks only that
 * the readers survive it.
 */
#include "census/diagnosis/pe_tables.h"

#include <gtest/gtest.h>

#include <random>

#include "image_builder.h"

namespace {

using image_builder::PeBuilder;

// Holds a reference to the bytes, so the string has to outlive the returned file; a temporary will
// do only when the read ends within the same full expression. Reads past the end come back short
// or empty, as from a real file. The offset check matters because substr throws when the offset is
// beyond the size.
census::ImageFile memoryFile(const std::string& bytes) {
  return {[&bytes](std::uint64_t offset, std::size_t size) {
            return offset >= bytes.size() ? std::string() : bytes.substr(offset, size);
          },
          bytes.size()};
}

using Functions = std::vector<std::pair<std::string, std::vector<std::string>>>;

Functions functionsOf(const census::ImportedFunctionList& list) {
  Functions functions;
  for (const auto& library : list.libraries)
    functions.push_back({library.library, library.functions});
  return functions;
}

// The two dependencies are spelled differently on purpose of coverage: single or double quotes, a
// default or a prefixed namespace, attributes in another order or on a second line, an end tag or
// a self-closed element. A reader matching one fixed spelling would miss one.
const char kVc90Manifest[] =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n"
    "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'>\n"
    "  <assemblyIdentity name='Plugin' version='1.0.0.0' type='win32'/>\n"
    "  <dependency>\n"
    "    <dependentAssembly>\n"
    "      <assemblyIdentity type='win32' name='Microsoft.VC90.CRT' version='9.0.21022.8'\n"
    "          processorArchitecture='amd64' "
    "publicKeyToken='1fc8b3b9a1e18e3b'></assemblyIdentity>\n"
    "    </dependentAssembly>\n"
    "  </dependency>\n"
    "  <asmv1:dependency xmlns:asmv1='urn:schemas-microsoft-com:asm.v1'><asmv1:dependentAssembly>"
    "<asmv1:assemblyIdentity name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"/>"
    "</asmv1:dependentAssembly></asmv1:dependency>\n"
    "</assembly>\n";

TEST(PeTables, ReadsImportedFunctionsDelayImportsAndExports) {
  // none.dll has no functions and still has to be listed, so a library may not be dropped for an
  // empty table.
  const Functions imported = {{"KERNEL32.dll", {"GetLastError", "Sleep"}},
                              {"MSVCP140.dll", {"?_Xlength_error@std@@YAXPEBD@Z"}},
                              {"none.dll", {}}};
  const Functions delayed = {{"licence.dll", {"CheckLicence"}}};
  PeBuilder builder;
  builder.imports(imported);
  builder.delayImports(delayed);
  builder.exports({"InitDll", "GetPluginFactory"});
  const std::string image = builder.build();

  const census::ImportedFunctionList imports = census::readPeImportedFunctions(memoryFile(image));
  EXPECT_EQ(imports.problem, "");
  EXPECT_EQ(functionsOf(imports), imported);
  const census::ImportedFunctionList delays = census::readPeDelayImports(memoryFile(image));
  EXPECT_EQ(delays.problem, "");
  EXPECT_EQ(functionsOf(delays), delayed);
  const census::ExportList exports = census::readPeExports(memoryFile(image));
  EXPECT_EQ(exports.names, (std::vector<std::string>{"InitDll", "GetPluginFactory"}));

  // An image without those tables has none, and says nothing is wrong.
  const std::string bare = PeBuilder().build();
  EXPECT_TRUE(census::readPeImportedFunctions(memoryFile(bare)).libraries.empty());
  EXPECT_TRUE(census::readPeDelayImports(memoryFile(bare)).libraries.empty());
  EXPECT_TRUE(census::readPeExports(memoryFile(bare)).names.empty());
  EXPECT_EQ(census::readPeExports(memoryFile(bare)).problem, "");
}

TEST(PeTables, ReadsTheAssembliesAManifestDependsOn) {
  PeBuilder builder;
  builder.manifest(kVc90Manifest);
  const census::AssemblyList list = census::readManifestAssemblies(memoryFile(builder.build()));
  EXPECT_EQ(list.problem, "");
  // Stops here on a wrong count, because the lines below index the list.
  ASSERT_EQ(list.assemblies.size(), 2u);
  EXPECT_EQ(list.assemblies[0].name, "Microsoft.VC90.CRT");
  EXPECT_EQ(list.assemblies[0].version, "9.0.21022.8");
  EXPECT_EQ(list.assemblies[0].architecture, "amd64");
  EXPECT_FALSE(census::isSystemAssembly(list.assemblies[0]));
  EXPECT_EQ(list.assemblies[1].name, "Microsoft.Windows.Common-Controls");
  EXPECT_TRUE(census::isSystemAssembly(list.assemblies[1]));
  // The module's own identity, outside any dependency, is not one.
  for (const auto& assembly : list.assemblies) EXPECT_NE(assembly.name, "Plugin");
}

TEST(PeTables, KnowsWhichLibrariesAnAssemblyProvides) {
  struct Case {
    const char* assembly;
    const char* library;
    bool provided;
  };
  // The digits after VC have to reappear in the library's name, whatever its case: VC90 goes with
  // MSVCR90.dll and mfc90u.dll, VC80 does not go with msvcr90.dll. Without digits, an empty
  // version would spell msvcr.dll, which is why that pair is listed as not provided.
  const Case cases[] = {
      {"Microsoft.VC90.CRT", "MSVCR90.dll", true},
      {"Microsoft.VC90.CRT", "msvcp90.dll", true},
      {"Microsoft.VC80.CRT", "msvcr90.dll", false},  // another version's
      {"Microsoft.VC90.CRT", "msvcp140.dll", false},
      {"Microsoft.VC90.MFC", "mfc90u.dll", true},
      {"Microsoft.VC80.ATL", "atl80.dll", true},
      {"Microsoft.VC90.OpenMP", "vcomp90.dll", true},
      {"Microsoft.Windows.Common-Controls", "comctl32.dll", false},
      {"Microsoft.VC", "msvcr.dll", false},  // too short to name a version
  };
  for (const Case& c : cases) {
    EXPECT_EQ(census::assemblyProvides({c.assembly, "", ""}, c.library), c.provided)
        << c.assembly << " " << c.library;
  }
}

// Tables whose addresses lie, cut or mutated anywhere: a problem at most,
// never a read past what the reader was given (the sanitizer build checks).
TEST(PeTables, SurvivesLyingTables) {
  PeBuilder builder;
  builder.imports({{"a.dll", {"f", "g"}}});
  builder.delayImports({{"b.dll", {"h"}}});
  builder.exports({"x"});
  builder.manifest(kVc90Manifest);
  const std::string image = builder.build();

  std::string outside = image;
  // The PE header starts at 0x40; 24 bytes of signature and file header and 112 of optional header
  // lead to the directories, and 8 more skip the export entry, giving offset 208. Only the address
  // is overwritten, so the entry still claims a table.
  image_builder::put(outside, 0x40 + 24 + 112 + 8, 0x90000, 4);  // the import directory
  EXPECT_NE(census::readPeImportedFunctions(memoryFile(outside)).problem, "");

  // Results are dropped because damaged input may still parse; a crash, an escaped exception or a
  // sanitizer report is the failure.
  const auto readAll = [](const std::string& bytes) {
    census::readPeImportedFunctions(memoryFile(bytes));
    census::readPeDelayImports(memoryFile(bytes));
    census::readPeExports(memoryFile(bytes));
    census::readManifestAssemblies(memoryFile(bytes));
  };
  for (std::size_t length = 0; length < image.size(); length += 7) readAll(image.substr(0, length));
  // The fixed seed repeats the same mutations on each run, so a failing round can be reproduced.
  std::mt19937 random(20261214);
  for (int round = 0; round < 3000; ++round) {
    // A fresh copy each round keeps the damage to four bytes at most, leaving enough intact for
    // the readers to get deep into the tables.
    std::string mutated = image;
    for (int i = 0; i < 4; ++i) {
      mutated[random() % mutated.size()] = static_cast<char>(random());
    }
    readAll(mutated);
  }
}

}  // namespace
