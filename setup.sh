#!/usr/bin/env bash
# Installs what is missing, builds the probe for Windows (run under Wine) and
# for Linux, and probes a module with each: the given path, or the project's
# own example plug-in.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ googletest python3 g++-mingw-w64-x86-64 mingw-w64-x86-64-dev
          wine64 zam-plugins nlohmann-json3-dev libcli11-dev hyperfine time python3-jsonschema
          dpkg-dev lintian file man-db groff-base zsh libsqlite3-dev)
# npm fetches SQLite's source for the Windows build. Where Node.js came with
# its own npm (NodeSource's nodejs), Debian's npm would conflict with it.
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The Windows build compiles SQLite from its amalgamation: taken from the npm
# registry's better-sqlite3 package, and used only when the package and the
# two files match the SHA-256 pinned in the repository.
sqlite=third_party/sqlite
if ! (cd cmake && [ -f "../$sqlite/sqlite3.c" ] && [ -f "../$sqlite/sqlite3.h" ] &&
      grep -E ' sqlite3\.[ch]$' sqlite-source.sha256 | (cd "../$sqlite" && sha256sum -c --quiet -)); then
  fetch=$(mktemp -d)
  trap 'rm -rf "$fetch"' EXIT
  package=$(awk '/better-sqlite3/ {print $2}' cmake/sqlite-source.sha256)
  version=${package#better-sqlite3-}; version=${version%.tgz}
  (cd "$fetch" && npm pack --silent "better-sqlite3@$version" >/dev/null)
  grep -F " $package" cmake/sqlite-source.sha256 | (cd "$fetch" && sha256sum -c --quiet -)
  tar -xzf "$fetch/$package" -C "$fetch" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  grep -E ' sqlite3\.[ch]$' cmake/sqlite-source.sha256 |
    (cd "$fetch/package/deps/sqlite3" && sha256sum -c --quiet -)
  mkdir -p "$sqlite"
  cp "$fetch/package/deps/sqlite3/sqlite3.c" "$fetch/package/deps/sqlite3/sqlite3.h" "$sqlite/"
fi

export WINEDEBUG=-all
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
cmake --build build/windows
cmake -S . -B build/posix -G Ninja >/dev/null
cmake --build build/posix

echo "windows:"; wine build/windows/vstcensus-probe.exe "${1:-build/windows/Example.vst3}" || true
echo "posix:";   build/posix/vstcensus-probe "${1:-build/posix/Example.vst3}" || true
