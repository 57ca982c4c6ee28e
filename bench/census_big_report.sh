#!/usr/bin/env bash
# The census on one module with a very long report: bench_many_classes.so
# with CLASSES classes (10^6 by default, every field full: a 448 MB report),
# against the probe alone on it, in alternation (bench/alternate.c). Both
# write to /dev/null. Prints the wall and CPU medians, the peak resident
# sizes, and the census's time and peak as multiples of the probe's and of
# the report. The census's CPU time includes its probe's (it reaps it).
# Usage: bench/census_big_report.sh [BUILD_DIR]   (default build/posix; Linux only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/posix}
rounds=${ROUNDS:-7}
export VSTCENSUS_BENCH_CLASSES=${CLASSES:-1000000}
unset VSTCENSUS_BENCH_FIELDS
cmake --build "$build" -j2 --target vstcensus vstcensus-probe bench_many_classes \
  bench_alternate >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
module=$work/many.vst3
cp "$build/bench/bench_many_classes.so" "$module"
report=$("$build/vstcensus-probe" "$module" | wc -c)

echo "== $VSTCENSUS_BENCH_CLASSES classes, report $report bytes, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/bench_alternate" "$rounds" 1 \
  -- "$build/vstcensus-probe" "$module" \
  -- "$build/vstcensus" --no-cache --timeout 1000 --json "$module" \
  -- "$build/vstcensus" --no-cache --timeout 1000 "$module" >"$work/times"
echo "   load $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work/times" "$report" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
report = int(sys.argv[2])
probe = float(rows[0][0])
for name, row in zip(["probe alone", "census --json", "census (table)"], rows):
    wall, cpu, rss = float(row[0]), float(row[4]), int(row[5])
    print(f"{name:15} wall {wall:8.0f} ms ({wall / probe:4.2f}x the probe)  cpu {cpu:8.0f} ms  "
          f"peak {rss / 1024:6.0f} MiB ({rss * 1024 / report:4.2f}x the report)")
PY
