#!/usr/bin/env bash
# Times vstcensus --deep against the plain scan on the real plug-ins of the
# standard folder (Debian's zam-plugins in /usr/lib/vst3), --jobs 2, no
# cache, the two runs alternating (bench/alternate.c) so that whatever else
# the machine does falls on both alike. Prints the figures of
# docs/benchmarks-census.md, "--deep against the plain scan".
# Usage: bench/census_deep.sh [BUILD_DIR]   (default build/posix; Linux only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/posix}
rounds=${ROUNDS:-20}
folder=${FOLDER:-/usr/lib/vst3}
unset FAKE_PLUGIN_LOG FAKE_PLUGIN_STDOUT VSTCENSUS_DEEP

census=$build/vstcensus
alternate=$build/bench/bench_alternate
cmake --build "$build" -j2 --target vstcensus vstcensus-probe bench_alternate >/dev/null

echo "modules: $(ls -d "$folder"/*.vst3 | wc -l) in $folder; rounds: $rounds; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "columns: wall ms (median q1 q3 min), CPU ms user+system (median), peak RSS KiB (median max), exit"
"$alternate" "$rounds" 1 \
  -- "$census" --no-cache --jobs 2 --json "$folder" \
  -- "$census" --no-cache --deep --jobs 2 --json "$folder"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
