#!/usr/bin/env bash
# Times the plain scan, --deep and --check side by side on the real plug-ins
# of the standard folder (Debian's zam-plugins in /usr/lib/vst3), then on the
# check fixtures (tests/fixtures/check_plugin.cpp, the modes that neither
# crash nor hang), --jobs 2, no cache, the three runs alternating
# (bench/alternate.c) so that whatever else the machine does falls on all
# alike; then the zam plug-ins but ZamVerb, whose convolution costs more to
# set up than all the others' checks (its impulse response is resampled for
# every instance and rate), and but the three whose battery costs real CPU
# (ZamVerb, ZaMaximX2, ZamTube). Prints the figures of
# docs/benchmarks-census.md, "--check".
# Usage: bench/census_check.sh [BUILD_DIR]   (default build/posix; Linux only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/posix}
rounds=${ROUNDS:-5}
folder=${FOLDER:-/usr/lib/vst3}
unset FAKE_PLUGIN_LOG FAKE_PLUGIN_STDOUT VSTCENSUS_DEEP VSTCENSUS_CHECK

census=$build/vstcensus
alternate=$build/bench/bench_alternate
cmake --build "$build" -j2 --target vstcensus vstcensus-probe bench_alternate check_modules \
  >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fixtures=$work/fixtures
mkdir "$fixtures"
for mode in healthy no_output nan_after nan_wide refuse_state different_state ringing late \
  no_size refuse_arrangement channel_mismatch write_past instrument stuck_note; do
  cp "$build/fixtures/check_$mode.so" "$fixtures/$mode.vst3"
done

echo "columns: wall ms (median q1 q3 min), CPU ms user+system (median), peak RSS KiB (median max), exit"
echo "rows: plain, --deep, --check"
# A folder of links to the bundles but those named: the census scans each
# link as the module it links to.
linked_but() {
  local place=$work/without-$#
  mkdir "$place"
  for bundle in "$folder"/*.vst3; do
    case " $* " in *" $(basename "$bundle" .vst3) "*) ;; *) ln -s "$bundle" "$place/" ;; esac
  done
  echo "$place"
}
without_verb=$(linked_but ZamVerb)
without_three=$(linked_but ZamVerb ZaMaximX2 ZamTube)

for place in "$folder" "$fixtures" "$without_verb" "$without_three"; do
  echo "modules: $(ls -d "$place"/*.vst3 | wc -l) in $place; rounds: $rounds; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$alternate" "$rounds" 1 \
    -- "$census" --no-cache --jobs 2 --json "$place" \
    -- "$census" --no-cache --deep --jobs 2 --json "$place" \
    -- "$census" --no-cache --check --jobs 2 --json "$place"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
