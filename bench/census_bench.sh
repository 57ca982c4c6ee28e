#!/usr/bin/env bash
# Times vstcensus on a folder of fixture modules (COUNT copies of the fake
# version-2 module, 1,000 by default) and prints the figures of
# docs/benchmarks-census.md:
#  - cold: a full scan with --jobs 2 against the limit of this machine, the
#    sum of the single probe times divided by the jobs. The sum is taken two
#    ways: the scan with --jobs 1 (every probe in turn, in the same window of
#    time as the --jobs 2 scan: the two alternate), and the mean time of one
#    probe (hyperfine) times COUNT. For reference, xargs -P runs the same
#    probes one and two at a time: what this machine gives for parallel
#    processes of this kind, with no census at all.
#  - warm: the scan again with every result in the cache, in each output form.
# Usage: bench/census_bench.sh [BUILD_DIR]   (default build/posix; Linux only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/posix}
count=${COUNT:-1000}
rounds=${ROUNDS:-5}
jobs=2
unset FAKE_PLUGIN_LOG FAKE_PLUGIN_STDOUT

census=$build/vstcensus
probe=$build/vstcensus-probe
alternate=$build/bench/bench_alternate
cmake --build "$build" -j2 --target vstcensus vstcensus-probe fixture_modules \
  bench_alternate >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/plugins"
for ((i = 0; i < count; i++)); do
  cp "$build/fixtures/fake_v2.so" "$(printf '%s/plugins/m%04d.vst3' "$work" "$i")"
done
ls "$work"/plugins/*.vst3 >"$work/list"

echo "== $count modules, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -N --warmup 20 --runs 300 --export-json "$work/single.json" \
  "$probe $work/plugins/m0000.vst3" >/dev/null
# Median, first and third quartile, minimum (ms); peak RSS; exit status.
"$alternate" "$rounds" 1 \
  -- "$census" --no-cache --jobs 1 --json "$work/plugins" \
  -- "$census" --no-cache --jobs $jobs --json "$work/plugins" \
  -- xargs -a "$work/list" -P1 -n1 "$probe" \
  -- xargs -a "$work/list" -P$jobs -n1 "$probe" >"$work/cold"

"$census" --cache "$work/cache.json" "$work/plugins" >/dev/null || true
for form in --json --jsonl --table; do
  option=$form
  [[ $form == --table ]] && option=""
  hyperfine -N --warmup 3 --runs 30 --export-json "$work/warm$form.json" \
    "$census $option --jobs $jobs --cache $work/cache.json $work/plugins" >/dev/null
done
echo "   load $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$count" "$jobs" <<'PY'
import json, sys
work, count, jobs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
mean = lambda name: json.load(open(f"{work}/{name}.json"))["results"][0]["mean"]
cold = [[float(x) / 1000 for x in line.split()[:4]] for line in open(f"{work}/cold")]
serial, parallel, xargs1, xargs2 = (row[0] for row in cold)
single = mean("single")
print(f"one probe (hyperfine mean)          {single * 1000:8.2f} ms")
print(f"limit = {count} x one probe / {jobs}       {single * count / jobs:8.3f} s")
print(f"limit = --jobs 1 scan / {jobs}            {serial / jobs:8.3f} s   (scan {serial:.3f} s)")
print(f"cold scan, --jobs {jobs} (median)         {parallel:8.3f} s   "
      f"{single * count / jobs / parallel * 100:.1f}% / {serial / jobs / parallel * 100:.1f}% "
      f"of the two limits (goal 90%)")
print(f"xargs -P1 -n1 probe                 {xargs1:8.3f} s")
print(f"xargs -P{jobs} -n1 probe                 {xargs2:8.3f} s   "
      f"({xargs1 / jobs / xargs2 * 100:.1f}% of its own -P1 / {jobs})")
for form in ["--json", "--jsonl", "--table"]:
    print(f"warm scan, all cached, {form:8}     {mean('warm' + form) * 1000:8.2f} ms  (goal under 50 ms)")
PY
