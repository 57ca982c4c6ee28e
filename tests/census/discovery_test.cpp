#include "census/discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("vstcensus-") + test->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path file(const fs::path& relative) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  }
  fs::path folder(const fs::path& relative) {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }
  // Not every Windows account may make links.
  bool link(const fs::path& target, const fs::path& relative) {
    std::error_code error;
    if (fs::is_directory(target)) {
      fs::create_directory_symlink(target, root_ / relative, error);
    } else {
      fs::create_symlink(target, root_ / relative, error);
    }
    return !error;
  }

  std::vector<std::string> found(const std::vector<fs::path>& roots,
                                 const census::SearchLimits& limits = {}) {
    std::vector<platform::NativeString> native;
    for (const auto& path : roots) native.push_back(path.native());
    std::vector<std::string> relative;
    for (const auto& module :
         census::discoverModules(native, platform::kBundleLayout, limits).modules) {
      relative.push_back(fs::path(module.path).lexically_relative(root_).generic_string());
    }
    return relative;
  }

  fs::path root_;
};

TEST_F(TempTree, FindsBundlesAndModuleFilesWithoutEnteringBundles) {
  file("plugins/B.vst3/Contents/x86_64-linux/B.so");
  file("plugins/B.vst3/Contents/Resources/Inner.vst3");  // part of B, not a module
  file("plugins/a.vst3");
  file("plugins/readme.txt");
  file("plugins/UPPER.VST3");
  file("plugins/deeper/still/C.vst3");
  folder("plugins/empty");
  EXPECT_EQ(found({root_ / "plugins"}),
            (std::vector<std::string>{"plugins/B.vst3", "plugins/UPPER.VST3", "plugins/a.vst3",
                                      "plugins/deeper/still/C.vst3"}));
}

// $HOME/.vst3, the user's folder on Linux, as a root and found in a search.
TEST_F(TempTree, AFolderNamedOnlyVst3IsSearchedNotABundle) {
  file("home/.vst3/Mine.vst3/Contents/x86_64-linux/Mine.so");
  file("home/.vst3/vendor/Other.vst3");
  file("home/more/.VST3/Upper.vst3");
  file("home/x.vst3/Contents/x86_64-linux/x.so");
  EXPECT_EQ(found({root_ / "home" / ".vst3"}),
            (std::vector<std::string>{"home/.vst3/Mine.vst3", "home/.vst3/vendor/Other.vst3"}));
  EXPECT_EQ(found({root_ / "home"}),
            (std::vector<std::string>{"home/.vst3/Mine.vst3", "home/.vst3/vendor/Other.vst3",
                                      "home/more/.VST3/Upper.vst3", "home/x.vst3"}));
}

TEST_F(TempTree, RootsAreModulesWhateverTheirNameUnlessFoldersToSearch) {
  const fs::path plain = file("lib/plain.dll");
  const fs::path bundle = folder("Named.vst3");
  file("other/D.vst3");
  EXPECT_EQ(found({plain, bundle, root_ / "other", root_ / "missing"}),
            (std::vector<std::string>{"lib/plain.dll", "Named.vst3", "other/D.vst3"}));
}

TEST_F(TempTree, TheFileOfABundleIsTheModuleInsideIt) {
  folder("B.vst3");
  file("m.vst3");
  const auto modules = census::discoverModules({root_.native()}, platform::kBundleLayout).modules;
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].file,
            scan::resolveModulePath((root_ / "B.vst3").native(), scan::PathKind::directory,
                                    platform::kBundleLayout));
  EXPECT_EQ(modules[1].file, modules[1].path);
}

TEST_F(TempTree, EachModuleAndFolderOnceHoweverReached) {
  const fs::path bundle = folder("real/B.vst3");
  const fs::path plain = file("real/p.vst3");
  if (!link(bundle, "real/Alias.vst3") || !link(plain, "real/q.vst3") ||
      !link(root_ / "real", "real/loop") || !link(root_ / "real", "again")) {
    GTEST_SKIP() << "links cannot be made here";
  }
  // The same module named twice, and a folder reached through two paths.
  EXPECT_EQ(found({root_ / "real", root_, bundle}),
            (std::vector<std::string>{"real/B.vst3", "real/p.vst3"}));
}

// The bundle rule finds the module file by the bundle's own name, so a link
// to a bundle under another name leads to no module file.
TEST_F(TempTree, ALinkNeverHidesTheModuleItPointsTo) {
  const fs::path moduleFile = scan::resolveModulePath(
      (root_ / "mods/good.vst3").native(), scan::PathKind::directory, platform::kBundleLayout);
  file(fs::path(moduleFile).lexically_relative(root_));
  folder("mods/deep");
  folder("other");
  if (!link(root_ / "mods/good.vst3", "mods/deep/alias.vst3") ||
      !link(moduleFile, "mods/a-file.vst3") || !link(root_ / "mods/good.vst3", "other/x.vst3")) {
    GTEST_SKIP() << "links cannot be made here";
  }
  struct Case {
    std::vector<fs::path> roots;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // "deep/alias.vst3" and "a-file.vst3" come first in name order.
      {{root_ / "mods"}, {"mods/good.vst3"}},
      {{root_ / "mods/deep", root_ / "mods"}, {"mods/good.vst3"}},
      {{root_ / "mods/a-file.vst3", root_ / "mods/good.vst3"}, {"mods/good.vst3"}},
      // Links alone are what there is: one bundle, named by the first.
      {{root_ / "mods/deep", root_ / "other"}, {"mods/deep/alias.vst3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found(c.roots), c.expected) << c.roots.front();
  }
}

TEST_F(TempTree, NamesThatAreNotUtf8AreModulesOfTheirOwn) {
  if (platform::kWindowsPaths) GTEST_SKIP() << "Windows names are UTF-16";
  file("m/x\xff.vst3");
  file("m/x\xfe.vst3");
  file("m/x\xef\xbf\xbd.vst3");
  EXPECT_EQ(found({root_ / "m"}).size(), 3u);
}

// What may hide a module is named; a link to nothing else is no loss.
TEST_F(TempTree, DanglingLinksNamedLikeModulesAreNamed) {
  file("ok.vst3");
  if (!link(root_ / "gone.vst3", "dangling.vst3") || !link(root_ / "gone", "stale")) {
    GTEST_SKIP() << "links cannot be made here";
  }
  const auto discovery = census::discoverModules({root_.native()}, platform::kBundleLayout);
  ASSERT_EQ(discovery.modules.size(), 1u);
  EXPECT_EQ(fs::path(discovery.modules[0].path), root_ / "ok.vst3");
  ASSERT_EQ(discovery.warnings.size(), 1u);
  EXPECT_NE(discovery.warnings[0].find("dangling.vst3"), std::string::npos)
      << discovery.warnings[0];
}

// A folder never searched stays out however it is reached: as a root's
// subfolder, or through a link. (Below it, the folders of a file system
// mounted there are out too; the real /proc shows that, in user_test.py.)
TEST_F(TempTree, FoldersNeverSearchedAreNotEnteredByAnyPath) {
  file("plugins/A.vst3");
  file("system/inside.vst3");
  file("system/deeper/deep.vst3");
  census::SearchLimits limits;
  limits.neverSearched = {(root_ / "system").native()};
  link(root_ / "system", "plugins/to-system");
  EXPECT_EQ(found({root_ / "plugins"}, limits), (std::vector<std::string>{"plugins/A.vst3"}));
  EXPECT_EQ(found({root_}, limits), (std::vector<std::string>{"plugins/A.vst3"}));
  // Without limits, the same tree holds all three.
  EXPECT_EQ(found({root_}).size(), 3u);
}

TEST(Discovery, TheSystemsPseudoFileSystemsAreNeverSearched) {
  census::SearchLimits limits;
  limits.neverSearched = platform::foldersNeverSearched();
  for (const auto& folder : limits.neverSearched) {
    const auto discovery = census::discoverModules({folder}, platform::kBundleLayout, limits);
    EXPECT_TRUE(discovery.modules.empty());
    EXPECT_TRUE(discovery.warnings.empty()) << discovery.warnings.front();
  }
}

TEST(ModuleSuffix, AnyCase) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.vst3", true}, {"A.VST3", true},   {".vst3", true},     {"a.vst", false},
      {"vst3", false},  {"a.vst3x", false}, {"a.vst3.so", false}};
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(census::hasModuleSuffix(platform::fromUtf8(name)), expected) << name;
  }
}

}  // namespace
