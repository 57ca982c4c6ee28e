#!/usr/bin/env bash
# Builds all three configurations and runs every test: Windows under Wine,
# native Linux, and native Linux under AddressSanitizer and UBSan; then makes
# the packages and checks them.
set -euo pipefail
cd "$(dirname "$0")"
export WINEDEBUG=-all

cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
cmake -S . -B build/posix -G Ninja >/dev/null
cmake -S . -B build/posix-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVSTCENSUS_SANITIZE=ON >/dev/null
for build in windows posix posix-sanitize; do
  echo "== building $build"
  cmake --build "build/$build"
done

# One Wine server for the whole run: left to itself it quits when idle for a
# moment, and a program started just then loses its connection. Its helper
# processes start with the first program and live as long as the server, so
# they are started here, away from the pipes that ctest reads to their end.
# The server needs its prefix folder to exist; wineboot fills it in.
mkdir -p "${WINEPREFIX:-$HOME/.wine}"
wineserver -p </dev/null >/dev/null 2>&1 || true
wineboot -i </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's own crash dialog, which it shows in place of Windows Error Reporting
# whatever the error mode says, would wait for a click.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  </dev/null >/dev/null 2>&1 || true

# Without a display Wine opens no windows unless told to draw nowhere; the
# tests of modules that open one need that. Drawing nowhere, Wine's desktop
# process starts with the first program that needs it and ends soon after
# the last has gone, and starting it again takes up to 10 s, past a probe's
# time limit. So a program with a window (drawn nowhere) is kept open for the
# whole run. The desktop wineboot started is ended first: a program started
# on it would end with it.
keep_wine_desktop() {
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
    </dev/null >/dev/null 2>&1 || true
  wineboot -k </dev/null >/dev/null 2>&1 || true
  for _ in 1 2 3 4 5 6; do
    wine notepad.exe </dev/null >/dev/null 2>&1 &
    sleep 5
    kill -0 $! 2>/dev/null && break
  done
  # Then until a program starts at Wine's usual speed (a minute at most).
  for _ in $(seq 1 12); do
    local start=$SECONDS
    wine build/windows/vstcensus-probe.exe build/windows/Example.vst3 </dev/null \
      >/dev/null 2>&1 || true
    ((SECONDS - start < 2)) && break
  done
}
[ -n "${DISPLAY:-}" ] || keep_wine_desktop

# The tests mostly wait (on time limits, locks, children), so the native ones
# run four at a time. Wine's run goes two at a time: a Wine process start
# slows sharply when the machine is busy, and its probes have 3 s each.
status=0
for build in windows posix posix-sanitize; do
  echo "== $build"
  jobs=4; [ "$build" = windows ] && jobs=2
  ctest --test-dir "build/$build" --output-on-failure -j "$jobs" || status=1
done

# The release packages, made as package.sh makes them and checked as users
# get them (lintian, contents, unpacked and run from another folder).
echo "== packages"
version=$(sed -n 's/^project(vstcensus VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if ./package.sh >/dev/null; then
  python3 tests/package/package_test.py --version "$version" \
    --deb "build/posix/packages/vstcensus_${version}_amd64.deb" \
    --zip "build/windows/packages/vstcensus-${version}-win64.zip" \
    --posix-example build/posix/Example.vst3 --windows-example build/windows/Example.vst3 ||
    status=1
else
  status=1
fi
exit $status
