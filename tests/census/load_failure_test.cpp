#include "census/diagnosis/load_failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "census/diagnosis/missing_library.h"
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
  expectWords(diagnose(bundle("Other.vst3"), kNoMessage), "bundle-missing-platform",
              {"x86-win", "arm64-win", "MacOS", "i386-linux", "Info.plist", "for this platform"});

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
    expectWords(diagnose(module, {{"error", "load"}, {"code", 5}}), "load-failed", {"error 5"});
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
  const std::vector<census::MissingLibrary> missing =
      census::findMissingLibraries(module.native(), search);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].name, "gone.dll");
  EXPECT_EQ(missing[0].neededBy, "Module.vst3");
  EXPECT_EQ(missing[1].name, "leaf.dll");
  EXPECT_EQ(missing[1].neededBy, "middle.dll");

  // A library beside it that is no image, or loops back, ends the walk there.
  write("plugin/middle.dll", "garbage");
  EXPECT_EQ(census::findMissingLibraries(module.native(), search).size(), 1u);
  write("plugin/gone.dll", image_builder::pe(0x8664, {"Module.vst3", "gone.dll"}));
  EXPECT_TRUE(census::findMissingLibraries(module.native(), search).empty());
}

}  // namespace
