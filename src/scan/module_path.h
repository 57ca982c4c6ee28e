// The bundle rule: which file to load for a path that names a bundle folder.
#pragma once

#include <string>
#include <string_view>

namespace scan {

enum class PathKind { unknown, file, directory };

// Where a bundle keeps its module on one platform: the bundle "Foo.vst3"
// holds <bundle> + folder + "Foo" (less dropSuffix, when it ends so) + addSuffix.
template <class Char>
struct BundleLayout {
  std::basic_string_view<Char> separators;
  std::basic_string_view<Char> folder;
  std::basic_string_view<Char> dropSuffix;
  std::basic_string_view<Char> addSuffix;
};

// Trailing separators name the same folder, so they are dropped; a path made
// only of separators is left as it is.
template <class Char>
std::basic_string<Char> bundleModulePath(std::basic_string<Char> bundle,
                                         const BundleLayout<Char>& layout) {
  const auto lastKept = bundle.find_last_not_of(layout.separators);
  if (lastKept != std::basic_string<Char>::npos) bundle.resize(lastKept + 1);

  const auto lastSeparator = bundle.find_last_of(layout.separators);
  std::basic_string<Char> name =
      lastSeparator == std::basic_string<Char>::npos ? bundle : bundle.substr(lastSeparator + 1);
  const auto drop = layout.dropSuffix;
  if (!drop.empty() && name.size() > drop.size() &&
      std::basic_string_view<Char>(name).substr(name.size() - drop.size()) == drop) {
    name.resize(name.size() - drop.size());
  }
  bundle.append(layout.folder);
  bundle += name;
  bundle.append(layout.addSuffix);
  return bundle;
}

// A folder is taken to be a bundle; anything else, existing or not, is loaded as named.
template <class Char>
std::basic_string<Char> resolveModulePath(const std::basic_string<Char>& path, PathKind kind,
                                          const BundleLayout<Char>& layout) {
  if (kind != PathKind::directory) return path;
  return bundleModulePath(path, layout);
}

}  // namespace scan
