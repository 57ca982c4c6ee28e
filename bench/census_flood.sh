#!/usr/bin/env bash
# The census against modules that write without end on the probe's own copy
# of standard output (tests/fixtures/step_plugin.cpp, "flood" after the
# report, "floodline" one endless line under --deep) and against a stand-in
# probe that is `yes`: how long each scan takes and the census's peak
# resident memory, under several time limits. The output is bounded (512 MiB
# in all, 64 MiB a deep line), so each scan ends when the bound is passed,
# well within its limit, and the peak stays under twice the bound whatever
# the limit. Prints the figures of docs/benchmarks-census.md, "A probe that
# writes without end".
# Usage: bench/census_flood.sh [BUILD_DIR]   (default build/posix; Linux only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/posix}
unset FAKE_PLUGIN_LOG FAKE_PLUGIN_STDOUT VSTCENSUS_DEEP
cmake --build "$build" -j2 --target vstcensus vstcensus-probe step_plugin >/dev/null

census=$(realpath "$build/vstcensus")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/flood" "$work/floodline" "$work/two"
cp "$build/fixtures/step_plugin.so" "$work/flood/flood-release.vst3"
cp "$build/fixtures/step_plugin.so" "$work/floodline/floodline-release.vst3"
cp "$build/fixtures/step_plugin.so" "$work/two/flood-release.vst3"
cp "$build/fixtures/step_plugin.so" "$work/two/flood-info.vst3"
printf '#!/bin/sh\nexec yes\n' >"$work/yes-probe"
chmod +x "$work/yes-probe"

# One scan: wall seconds, CPU seconds (user and system, the probes'
# included), the largest resident size among the census and the processes it
# waited for (the probes hold next to nothing), the statuses, the exit.
measure() {
  local label=$1
  shift
  local status=0
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$census" --no-cache --json "$@" >"$work/out" \
    2>/dev/null || status=$?
  read -r seconds kib user system < <(tail -n 1 "$work/time")
  local result
  result=$(python3 -c 'import json,sys
m=json.load(open(sys.argv[1]))["modules"]
print(",".join(sorted(r["status"] for r in m)))' "$work/out" 2>/dev/null || echo '-')
  printf '| %s | %s s | %s s | %d MiB | %s | %s |\n' "$label" "$seconds" \
    "$(echo "$user + $system" | bc)" $((kib / 1024)) "$result" "$status"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| scan | wall | CPU (census and probes) | peak RSS | statuses | exit |"
echo "| --- | --- | --- | --- | --- | --- |"
for limit in 2 4 8 60; do
  measure "flood after the report, -t $limit" -t "$limit" "$work/flood"
done
for limit in 2 8 60; do
  measure "one endless deep line, --deep -t $limit" --deep -t "$limit" "$work/floodline"
done
measure "two floods side by side, -j 2 -t 60" -j 2 -t 60 "$work/two"
for limit in 4 60; do
  measure "--probe yes, -t $limit" --probe "$work/yes-probe" -t "$limit" "$work/flood"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
