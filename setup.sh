#!/usr/bin/env bash
# Installs what is missing, builds the probe for Windows (run under Wine) and
# for Linux, and probes a module with each: the given path, or the project's
# own example plug-in.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ googletest python3 g++-mingw-w64-x86-64 mingw-w64-x86-64-dev
          wine64 zam-plugins nlohmann-json3-dev libcli11-dev hyperfine time python3-jsonschema
          dpkg-dev lintian file man-db groff-base zsh)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

export WINEDEBUG=-all
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
cmake --build build/windows
cmake -S . -B build/posix -G Ninja >/dev/null
cmake --build build/posix

echo "windows:"; wine build/windows/vstcensus-probe.exe "${1:-build/windows/Example.vst3}" || true
echo "posix:";   build/posix/vstcensus-probe "${1:-build/posix/Example.vst3}" || true
