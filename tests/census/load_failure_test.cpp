#include "census/diagnosis/load_failure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "census/diagnosis/missing_function.h"
#include "census/diagnosis/missing_library.h"
#include "census/diagnosis/windows_load.h"
#include "image_builder.h"
#include "platform/module_files.h"
#include "scan/module_path.h"

namespace {

namespace fs = std::filesystem;

// An image of this platform's kind, or of one its loader does not take.
std::string nativeImage(const std::vector<std::string>& imports = {}) {
  const platform::NativeImage& native = platform::kNativeImage;
  return native.pe ? image_builder::pe(native.machine, imports, native.wide)
                   : image_builder::elf(native.machine, native.wide, native.bigEndian);
}
std::string foreignImage() {
  const platform::NativeImage& native = platform::kNativeImage;
  return native.pe ? image_builder::pe(0x14C, {}, false)
                   : image_builder::elf(native.machine == 183 ? 62 : 183);
}

class LoadFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("vstcensus-") + test->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path write(const fs::path& relative, const std::string& bytes) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  census::Module bundle(const std::string& name) {
    census::Module module;
    module.path = (root_ / name).native();
    module.file = scan::bundleModulePath(module.path, platform::kBundleLayout);
    module.status.directory = true;
    return module;
  }
  census::Module plainFile(const fs::path& path) {
    census::Module module;
    module.path = module.file = path.native();
    return module;
  }
  // The folder of this platform's module inside a bundle, as the bundle rule has it.
  fs::path ownFolder(const census::Module& module) { return fs::path(module.file).parent_path(); }

  census::Diagnosis diagnose(const census::Module& module, const census::Json& document) {
    census::ModuleResult result;
    result.status = census::Status::load;
    result.document = document.dump();
    return census::diagnoseLoadFailure(module, result);
  }

  fs::path root_;
};

const census::Json kNoMessage = {{"error", "load"}, {"code", 126}};

void expectWords(const census::Diagnosis& diagnosis, const std::string& reason,
                 const std::vector<std::string>& words) {
  EXPECT_EQ(diagnosis.reason, reason) << diagnosis.detail;
  for (const std::string& word : words) {
    EXPECT_NE(diagnosis.detail.find(word), std::string::npos) << diagnosis.detail;
  }
}

TEST_F(LoadFailure, ABundleWithOnlyOtherPlatformsFoldersNamesThem) {
  for (const char* folder : {"x86-win", "arm64-win", "MacOS", "i386-linux"}) {
    write(fs::path("Other.vst3/Contents") / folder / "Other.bin", "x");
  }
  write("Other.vst3/Contents/Info.plist", "x");
  // Each build named by the system it is for; what is no build is left out,
  // and the advice fits the system: on Linux, a Windows plug-in's.
  expectWords(diagnose(bundle("Other.vst3"), kNoMessage), "bundle-missing-platform",
              {"macOS (MacOS), Windows on ARM (arm64-win), 32-bit Linux (i386-linux) and 32-bit "
               "Windows (x86-win).",
               "for this system",
               platform::kNativeImage.pe ? "Its maker may offer a build for 64-bit Windows."
                                         : "through a bridge such as yabridge"});
  EXPECT_EQ(diagnose(bundle("Other.vst3"), kNoMessage).detail.find("Info.plist"),
            std::string::npos);
  // A folder that is no platform's may be this system's build misnamed.
  write("Odd.vst3/Contents/MacOS/Odd", "x");
  write("Odd.vst3/Contents/Linux 64/Odd.so", "x");
  expectWords(diagnose(bundle("Odd.vst3"), kNoMessage), "bundle-missing-platform",
              {"only for macOS (MacOS); its Contents folder also holds Linux 64."});
  write("Data.vst3/Contents/Resources/moduleinfo.json", "{}");
  expectWords(diagnose(bundle("Data.vst3"), kNoMessage), "bundle-missing-platform",
              {"nor for any other system", "holds Resources", "Installing the plug-in again"});

  fs::create_directories(root_ / "Hollow.vst3/Contents");
  expectWords(diagnose(bundle("Hollow.vst3"), kNoMessage), "bundle-missing-platform", {"empty"});
  fs::create_directories(root_ / "Bare.vst3");
  expectWords(diagnose(bundle("Bare.vst3"), kNoMessage), "bundle-missing-platform",
              {"no Contents folder"});
}

TEST_F(LoadFailure, ABundleWhoseModuleIsMisnamedNamesWhatIsThere) {
  const census::Module misnamed = bundle("Right.vst3");
  const std::string expected = fs::path(misnamed.file).filename().string();
  write(ownFolder(misnamed) / "Wrong_Name.bin", nativeImage());
  write(ownFolder(misnamed) / "readme.txt", "x");
  expectWords(diagnose(misnamed, kNoMessage), "bundle-module-misnamed",
              {expected, "Wrong_Name.bin", "readme.txt"});

  // A folder of many files is named in part.
  const census::Module crowded = bundle("Crowded.vst3");
  for (char c = 'a'; c <= 'k'; ++c) write(ownFolder(crowded) / (std::string(1, c) + ".bin"), "x");
  expectWords(diagnose(crowded, kNoMessage), "bundle-module-misnamed",
              {"a.bin, b.bin, c.bin, d.bin, e.bin, f.bin, g.bin, h.bin and 3 more"});

  const census::Module empty = bundle("Empty.vst3");
  fs::create_directories(ownFolder(empty));
  expectWords(diagnose(empty, kNoMessage), "bundle-module-misnamed", {"empty"});

  const census::Module folder = bundle("Folder.vst3");
  fs::create_directories(folder.file);
  expectWords(diagnose(folder, kNoMessage), "bundle-module-misnamed", {"is a folder"});
}

TEST_F(LoadFailure, TheFilesOwnHeaderSaysWhatItIs) {
  const std::string cut = nativeImage().substr(0, 300);
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
    std::string words;
  };
  const Case cases[] = {
      {"empty.vst3", "", "not-a-module", "empty file"},
      {"text.vst3", "not a module\n", "not-a-module", "neither a PE nor an ELF image"},
      {"cut.vst3", cut, "not-a-module", "cut short"},
      {"foreign.vst3", foreignImage(), "wrong-architecture",
       platform::kNativeImage.pe ? "32-bit x86 module" : "ARM"},
      {"other-system.vst3",
       platform::kNativeImage.pe ? image_builder::elf(62) : image_builder::pe(0x8664, {}),
       "wrong-architecture", platform::kNativeImage.pe ? "ELF module" : "Windows (PE) module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectWords(diagnose(plainFile(write(c.name, c.bytes)), kNoMessage), c.reason,
                {c.name, c.words});
  }
  // Inside a bundle that is laid out right, the module file is examined so too.
  const census::Module inBundle =
      bundle("Bundled.vst3");  // not "empty.vst3": Windows is blind to case
  write(inBundle.file, "");
  expectWords(diagnose(inBundle, kNoMessage), "not-a-module", {"empty file"});
}

TEST_F(LoadFailure, ASoundModuleIsExplainedByWhatItNeeds) {
  const census::Module module = plainFile(write("needs.vst3", nativeImage({"absent_library.dll"})));
  if (platform::kNativeImage.pe) {
    expectWords(diagnose(module, kNoMessage), "missing-dependency",
                {"absent_library.dll", "needs.vst3", "PATH"});
    // Another error is not about libraries: the loader said no more.
    expectWords(diagnose(module, {{"error", "load"}, {"code", 193}}), "load-failed", {"error 193"});
  } else {
    const census::Json document = {
        {"error", "load"},
        {"code", 0},
        {"message", "libabsent.so.3: cannot open shared object file: No such file or directory"}};
    expectWords(diagnose(module, document), "missing-dependency", {"libabsent.so.3"});
    const census::Json unknown = {{"error", "load"}, {"code", 0}, {"message", "odd words"}};
    expectWords(diagnose(module, unknown), "load-failed", {"needs.vst3", "odd words"});
  }
}

// The Windows loader's errors that describe the machine say so, and what
// the module's files show of 127 and 14001 names the function or assembly.
TEST_F(LoadFailure, WindowsLoadErrorsAreExplainedInPlainWords) {
  if (!platform::kNativeImage.pe) GTEST_SKIP() << "the Windows loader's codes";
  const census::Module module = plainFile(write("plugin/Plugin.vst3", nativeImage()));
  const struct {
    std::uint32_t code;
    const char* reason;
    const char* words;
  } machine[] = {
      {5, "access-denied", "antivirus"},         {32, "file-in-use", "another program"},
      {225, "blocked-as-virus", "infected"},     {226, "blocked-as-virus", "removed"},
      {1114, "init-refused", "licence service"}, {1455, "out-of-memory", "paging file"},
      {1260, "blocked-by-policy", "AppLocker"},  {4551, "blocked-by-policy", "Smart App Control"},
  };
  for (const auto& c : machine) {
    expectWords(diagnose(module, {{"error", "load"}, {"code", c.code}}), c.reason,
                {c.words, "Plugin.vst3", "tried again on the next run"});
  }

  // 127: the function a library beside the module lacks, and who imports it.
  image_builder::PeBuilder importer;
  importer.imports({{"vstcensus_dep.dll", {"olderFunction", "newerFunction"}}});
  const census::Module needsNewer = plainFile(write("newer/Needs.vst3", importer.build()));
  image_builder::PeBuilder older;
  older.exports({"olderFunction"});
  write("newer/vstcensus_dep.dll", older.build());
  const census::Json procedureNotFound = {{"error", "load"}, {"code", 127}};
  expectWords(diagnose(needsNewer, procedureNotFound), "unresolved-symbol",
              {"vstcensus_dep.dll has no function newerFunction", "which Needs.vst3 imports"});
  image_builder::PeBuilder newer;
  newer.exports({"olderFunction", "newerFunction"});
  write("newer/vstcensus_dep.dll", newer.build());
  expectWords(diagnose(needsNewer, procedureNotFound), "load-failed", {"error 127"});

  // 14001: the side-by-side assembly of the manifest; and under 126 the
  // library it provides, which lives in WinSxS, is never called missing.
  image_builder::PeBuilder sideBySide;
  sideBySide.imports({{"MSVCR90.dll", {"malloc"}}});
  sideBySide.manifest(
      "<assembly><dependency><dependentAssembly><assemblyIdentity type='win32' "
      "name='Microsoft.VC90.CRT' version='9.0.21022.8' processorArchitecture='amd64'/>"
      "</dependentAssembly></dependency></assembly>");
  const census::Module vc90 = plainFile(write("vc90/Old.vst3", sideBySide.build()));
  expectWords(diagnose(vc90, {{"error", "load"}, {"code", 14001}}), "missing-dependency",
              {"Microsoft.VC90.CRT version 9.0.21022.8 (amd64)", "Old.vst3", "14001"});
  const census::Diagnosis notFound = diagnose(vc90, kNoMessage);
  EXPECT_EQ(notFound.detail.find("MSVCR90"), std::string::npos) << notFound.detail;
}

// A loader that maps a file cut short may die of it (SIGBUS on Linux): a
// crash while loading is the file's fault when its header shows it, and
// only then.
TEST_F(LoadFailure, ACrashWhileLoadingACutFileIsTheFilesFault) {
  std::string cut = nativeImage({"a.dll"});
  cut.resize(cut.size() - 100);
  const struct {
    std::string bytes;
    std::string step;
    std::string reason;
    std::string words;
    std::string start;
  } cases[] = {
      {cut, "load", "not-a-module", "Module.vst3 is no loadable module", "The probe ended"},
      {cut, "init", "crashed", "in the module's init entry point", "The plug-in crashed"},
      {nativeImage({"a.dll"}), "load", "crashed", "while loading the module",
       "The plug-in crashed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step + " " + c.reason);
    census::ModuleResult result;
    result.status = census::Status::crashed;
    result.signalled = !platform::kNativeImage.pe;
    result.code = platform::kNativeImage.pe ? 0xC0000005 : 7;  // SIGBUS
    result.step = c.step;
    const census::Module module = plainFile(write("cut/Module.vst3", c.bytes));
    const census::Diagnosis diagnosis = census::diagnose(module, result);
    expectWords(diagnosis, c.reason, {c.words, c.start});
  }
}

// The walk over import tables is plain file reading, so both builds run it.
TEST_F(LoadFailure, MissingLibrariesAreFoundAtAnyDepthBesideTheModule) {
  const fs::path module = write(
      "plugin/Module.vst3", image_builder::pe(0x8664, {"KERNEL32.dll", "api-ms-win-crt-l1-1-0.dll",
                                                       "middle.dll", "gone.dll"}));
  write("plugin/middle.dll", image_builder::pe(0x8664, {"leaf.dll", "Module.vst3", "system.dll"}));
  write("system/KERNEL32.dll", image_builder::pe(0x8664, {}));
  write("path/system.dll", image_builder::pe(0x8664, {"never_read.dll"}));
  const std::vector<platform::NativeString> search = {(root_ / "system").native(),
                                                      (root_ / "path").native()};
  census::LibrarySearch walk(module.native(), search);
  const census::MissingLibraries found = census::findMissingLibraries(module.native(), walk);
  const std::vector<census::MissingLibrary>& missing = found.libraries;
  EXPECT_EQ(walk.stopped(), "");
  EXPECT_EQ(found.unreadableFile, "");
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].name, "gone.dll");
  EXPECT_EQ(missing[0].neededBy, "Module.vst3");
  EXPECT_EQ(missing[1].name, "leaf.dll");
  EXPECT_EQ(missing[1].neededBy, "middle.dll");

  // A library beside it that is no image ends the walk there, and says so;
  // one that loops back ends it too.
  write("plugin/middle.dll", "garbage");
  census::LibrarySearch again(module.native(), search);
  const census::MissingLibraries garbage = census::findMissingLibraries(module.native(), again);
  EXPECT_EQ(garbage.libraries.size(), 1u);
  EXPECT_EQ(garbage.unreadableFile, "middle.dll");
  EXPECT_EQ(garbage.unreadableProblem, "the file ends inside its DOS header");
  write("plugin/gone.dll", image_builder::pe(0x8664, {"Module.vst3", "gone.dll"}));
  census::LibrarySearch looped(module.native(), search);
  EXPECT_TRUE(census::findMissingLibraries(module.native(), looped).libraries.empty());
}

// A hostile module: thousands of imports, none anywhere, and dozens of
// libraries beside it that import thousands more. Each walk stops at its
// bounds, says why, and never looks up more files than it may.
class HostileImports : public LoadFailure {
 protected:
  static constexpr std::size_t kImports = 4096, kLibraries = 32;

  static std::vector<std::string> names(const std::string& prefix, std::size_t count) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(prefix + std::to_string(i) + ".dll");
    return list;
  }
  fs::path writeModule() {
    std::vector<std::string> imports = names("beside", kLibraries);
    for (const std::string& name : names("gone", kImports - kLibraries)) imports.push_back(name);
    for (std::size_t i = 0; i < kLibraries; ++i) {
      write("hostile/beside" + std::to_string(i) + ".dll",
            image_builder::pe(0x8664, names("lib" + std::to_string(i) + "_", kImports)));
    }
    return write("hostile/Hostile.vst3", image_builder::pe(0x8664, imports));
  }
};

TEST_F(HostileImports, TheLibraryWalkStopsAtItsBoundsAndSaysWhy) {
  const fs::path module = writeModule();
  // The system's own folders too, so that under Wine each name costs what it
  // costs on a studio machine.
  std::vector<platform::NativeString> folders = platform::librarySearchFolders();
  folders.push_back((root_ / "elsewhere").native());
  // The libraries beside it are found at the first look, each missing name
  // is looked for in every folder; a name whose search was cut short is not
  // called missing.
  const std::size_t perName = 1 + folders.size();
  ASSERT_LT(perName, 100 - kLibraries);
  using std::chrono::seconds;
  const struct {
    census::SearchBounds bounds;
    std::string stopped;
    std::size_t missing;
    std::size_t lookups;
  } cases[] = {
      {{}, "at the first 8 missing", 8, kLibraries + 8 * perName},
      {{100, seconds(60), 1000}, "after 100 file lookups", (100 - kLibraries) / perName, 100},
      {{1000000, seconds(0), 1000}, "after 0 s", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopped);
    census::LibrarySearch search(module.native(), folders, c.bounds);
    const census::MissingLibraries found = census::findMissingLibraries(module.native(), search);
    EXPECT_EQ(search.stopped(), c.stopped);
    EXPECT_EQ(found.libraries.size(), c.missing);
    if (c.missing > 0) {
      EXPECT_EQ(found.libraries[0].name, "gone0.dll");
    }
    EXPECT_EQ(search.lookupsMade(), c.lookups);
  }
}

// A chain of libraries beside the module longer than the walk reads is
// named as such: what lies past it was not looked at.
TEST_F(HostileImports, AChainPastTheWalksDepthSaysSo) {
  constexpr int kChain = 300;
  for (int i = 0; i < kChain; ++i) {
    write("chain/link" + std::to_string(i) + ".dll",
          image_builder::pe(0x8664, {i + 1 < kChain ? "link" + std::to_string(i + 1) + ".dll"
                                                    : std::string("gone.dll")}));
  }
  const fs::path module = write("chain/Chain.vst3", image_builder::pe(0x8664, {"link0.dll"}));
  census::LibrarySearch search(module.native(), {}, {1000000, std::chrono::seconds(60), 8});
  EXPECT_TRUE(census::findMissingLibraries(module.native(), search).libraries.empty());
  EXPECT_EQ(search.stopped(), "after reading 256 of its libraries");
}

// The walks over imported and delay-imported functions share the bounds:
// every library beside the module is there and exports nothing, so each of
// its thousands of imports is a missing function.
TEST_F(HostileImports, TheFunctionWalksStopAtTheirBounds) {
  image_builder::PeBuilder module;
  image_builder::FunctionTable table;
  for (std::size_t i = 0; i < kLibraries; ++i) {
    table.push_back({"beside" + std::to_string(i) + ".dll", {"f"}});
    image_builder::PeBuilder library;
    library.imports({{"lib" + std::to_string(i) + ".dll", names("f", kImports)}});
    write("functions/beside" + std::to_string(i) + ".dll", library.build());
  }
  module.imports(table);
  module.delayImports(table);
  const fs::path file = write("functions/Hostile.vst3", module.build());
  const std::vector<platform::NativeString> folders = {(root_ / "elsewhere").native()};

  census::LibrarySearch search(file.native(), folders);
  EXPECT_EQ(census::findMissingFunctions(file.native(), search).size(), 8u);
  EXPECT_EQ(search.stopped(), "at the first 8 missing");
  census::LibrarySearch delayed(file.native(), folders);
  EXPECT_EQ(census::findDelayLoadProblems(file.native(), delayed).functions.size(), 8u);
  EXPECT_EQ(delayed.stopped(), "at the first 8 missing");
  census::LibrarySearch few(file.native(), folders, {3, std::chrono::seconds(60), 1000});
  EXPECT_EQ(census::findMissingFunctions(file.native(), few).size(), 3u);
  EXPECT_EQ(few.stopped(), "after 3 file lookups");
}

// Wine's stub: the function a library lacks is named when the search finds
// it; a search cut short (a busy machine, slow storage) still says a
// function is missing, so the module is tried again rather than blocked as
// a crash; a stub no file explains is left to the crash's own words.
TEST_F(LoadFailure, WinesStubIsAMissingFunctionWhateverTheSearchFound) {
  image_builder::PeBuilder module, library;
  module.imports({{"lib.dll", {"newer"}}});
  library.exports({"older"});
  const fs::path file = write("stub/Stub.vst3", module.build());
  write("stub/lib.dll", library.build());
  census::ModuleResult result;
  result.status = census::Status::crashed;
  result.code = census::kWineStubCalled;
  const census::Module stub = plainFile(file);
  using std::chrono::seconds;
  const struct {
    census::SearchBounds bounds;
    std::string reason;
    std::vector<std::string> words;
  } cases[] = {
      {{}, "unresolved-symbol", {"lib.dll has no function newer, which Stub.vst3 imports"}},
      {{1000000, seconds(0), 1000},
       "unresolved-symbol",
       {"calls a function that is not there", "The search stopped after 0 s",
        "tried again on the next run"}},
  };
  for (const auto& c : cases) {
    const census::Diagnosis said = census::diagnoseStubCall(stub, result, " while x", c.bounds);
    EXPECT_EQ(said.reason, c.reason) << said.detail;
    for (const std::string& word : c.words)
      EXPECT_NE(said.detail.find(word), std::string::npos) << said.detail;
  }
  library.exports({"older", "newer"});
  write("stub/lib.dll", library.build());
  EXPECT_EQ(census::diagnoseStubCall(stub, result, " while x").reason, "");
}

// What the person reads: the first few missing, and that the search
// stopped; an import table that cannot be read says so.
TEST_F(HostileImports, TheDiagnosisSaysTheSearchStoppedEarly) {
  if (!platform::kNativeImage.pe) GTEST_SKIP() << "the Windows loader's error 126";
  expectWords(diagnose(plainFile(writeModule()), kNoMessage), "missing-dependency",
              {"gone0.dll (needed by Hostile.vst3)", "gone7.dll",
               "The search stopped at the first 8 missing, so more may be missing."});

  write("cut/Cut.vst3", nativeImage({"beside.dll"}));
  std::string cut = nativeImage({"a.dll", "b.dll"});
  cut.resize(0x200 + 10);  // the file ends inside the first descriptor
  write("cut/beside.dll", cut);
  expectWords(diagnose(plainFile(root_ / "cut" / "Cut.vst3"), kNoMessage), "load-failed",
              {"Cut.vst3 (error 126", "The import table of beside.dll could not be read in full",
               "the file is cut short"});
}

}  // namespace
