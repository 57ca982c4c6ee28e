#!/usr/bin/env bash
# Builds the release packages: the Debian package from the Linux build and
# the .zip from the Windows build. Prints where they are.
set -euo pipefail
cd "$(dirname "$0")"

cmake -S . -B build/posix -G Ninja >/dev/null
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
for build in posix windows; do
  # All of it: cpack's install builds everything first anyway.
  cmake --build "build/$build"
  # Only this version's package is left there, so a script can take it.
  rm -rf "build/$build/packages"
  (cd "build/$build" && cpack >/dev/null)
done
ls build/posix/packages/*.deb build/windows/packages/*.zip
