#!/usr/bin/env bash
# The cache database at its two extremes, in one run, each group alternating
# (bench/alternate.c) so that whatever else the machine does falls on all:
#  1. A warm scan of 1,000 modules whose --deep results are stored: copies,
#     each bundle in a folder of its own, of the real plug-ins of
#     /usr/lib/vst3 (zam-plugins), their rows cloned from one --deep scan of
#     the originals (a deep scan of 1,000 copies would give the same rows and
#     take an hour). Plain and --deep warm scans with --json, and the plain
#     table, to /dev/null: wall time, CPU time and peak memory.
#  2. One module with a million classes (bench_many_classes.so, texts as long
#     as real plug-ins' are: with every field full the full records a census
#     asks for pass the 512 MiB it takes of a probe): the probe alone, asked
#     for the same records, writing its report into a pipe, against the
#     census with the default cache writing --json into a pipe, on a warm
#     cache (the result stored) and a cold one (removed before each run).
# BEFORE=OTHER_BUILD_DIR runs that build's census beside this one's in each
# group, on the same cache and probe, for figures before and after a change.
# Usage: [BEFORE=DIR] bench/census_cache.sh [BUILD_DIR]  (default build/posix; Linux only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/posix}")
rounds=${ROUNDS:-7}
copies=${COPIES:-1000}
classes=${CLASSES:-1000000}
unset FAKE_PLUGIN_LOG FAKE_PLUGIN_STDOUT VSTCENSUS_DEEP VSTCENSUS_BENCH_FIELDS
cmake --build "$build" -j2 --target vstcensus vstcensus-probe bench_many_classes \
  bench_alternate >/dev/null
census=$build/vstcensus
alternate=$build/bench/bench_alternate
before=${BEFORE:+$(realpath "$BEFORE")/vstcensus}
# The other build's census runs this build's probe, whose rows the cache holds.
probe=$build/vstcensus-probe

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== 1. warm scans of $copies modules with deep results stored; load $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir "$work/originals" "$work/modules"
cp -a /usr/lib/vst3/*.vst3 "$work/originals/"
"$census" --deep --jobs 2 --cache "$work/deep.db" --json "$work/originals" >/dev/null || true
python3 - "$work" "$copies" <<'PY'
import json, os, shutil, sqlite3, sys
work, copies = sys.argv[1], int(sys.argv[2])
originals = sorted(os.listdir(os.path.join(work, 'originals')))
db = sqlite3.connect(os.path.join(work, 'deep.db'))
columns = [c[1] for c in db.execute('PRAGMA table_info(modules)')]
rows = {r[columns.index('path')]: r for r in db.execute('SELECT * FROM modules')}
assert len(rows) == len(originals), (len(rows), originals)
made = []
for i in range(copies):
    name = originals[i % len(originals)]
    source = os.path.join(work, 'originals', name)
    # A bundle is named after its module file: each copy in a folder of its own.
    target = os.path.join(work, 'modules', '%04d' % i, name)
    # Copies, not hard links: the census scans one file reached by two paths
    # once. copy2 keeps the time, so each copy has its original's stamp.
    shutil.copytree(source, target, copy_function=shutil.copy2)
    row = list(rows[source])
    result = json.loads(row[columns.index('result')])
    result['path'] = target
    row[columns.index('key')] = target.encode()
    row[columns.index('path')] = target
    row[columns.index('result')] = json.dumps(result, separators=(',', ':'))
    made.append(row)
db.execute('DELETE FROM modules')
db.executemany('INSERT INTO modules (%s) VALUES (%s)' % (', '.join(columns),
               ', '.join('?' * len(columns))), made)
db.commit()
kinds = db.execute('SELECT kind, count(*) FROM modules GROUP BY kind').fetchall()
db.close()
print('   rows: %s; database %d bytes' % (kinds, os.path.getsize(os.path.join(work, 'deep.db'))))
PY
for option in "" --deep; do
  cached=$({ "$census" $option --cache "$work/deep.db" --json "$work/modules" || true; } |
           python3 -c 'import json,sys; m=json.load(sys.stdin)["modules"]; print(sum(r["cached"] for r in m), "of", len(m))')
  echo "   vstcensus $option: $cached from the cache"
  if [ -n "$before" ]; then
    cached=$({ "$before" --probe "$probe" $option --cache "$work/deep.db" --json "$work/modules" ||
               true; } |
             python3 -c 'import json,sys; m=json.load(sys.stdin)["modules"]; print(sum(r["cached"] for r in m), "of", len(m))')
    echo "   before: vstcensus $option: $cached from the cache"
  fi
done
echo "   columns: wall ms (median q1 q3 min), CPU ms (median), peak RSS KiB (median max), exit"
scans=(--json "--deep --json" "")
names=("plain --json" "--deep --json" "plain table")
commands=()
for i in "${!scans[@]}"; do
  commands+=(-- "$census" ${scans[$i]} --cache "$work/deep.db" "$work/modules")
  [ -z "$before" ] || commands+=(-- "$before" --probe "$probe" ${scans[$i]} --cache "$work/deep.db" "$work/modules")
done
"$alternate" "$rounds" 1 "${commands[@]}" | {
  for name in "${names[@]}"; do
    read -r line && echo "   $name warm: $line"
    [ -z "$before" ] || { read -r line && echo "   $name warm, before: $line"; }
  done
}

echo "== 2. one module of $classes classes; load $(cut -d' ' -f1-3 /proc/loadavg)"
export VSTCENSUS_BENCH_CLASSES=$classes VSTCENSUS_BENCH_FIELDS=short
module=$work/many.vst3
cp "$build/bench/bench_many_classes.so" "$module"
echo "   report: $({ VSTCENSUS_FULL_RECORDS=1 "$probe" "$module" || true; } | wc -c) bytes"
# The default cache of three homes: this build's kept warm, the other build's
# kept warm, and one removed before each run.
mkdir -p "$work/warm" "$work/warm-before" "$work/cold"
status=$(XDG_CACHE_HOME=$work/warm "$census" --timeout 1000 --json "$module" |
         python3 -c 'import json,sys; print(json.load(sys.stdin)["modules"][0]["status"])' || true)
echo "   the census finds it $status; database: $(stat -c %s "$work/warm/vstcensus/cache") bytes"
commands=(-- env VSTCENSUS_FULL_RECORDS=1 sh -c '"$0" "$1" | cat >/dev/null' "$probe" "$module"
          -- env XDG_CACHE_HOME="$work/warm" sh -c '"$0" --timeout 1000 --json "$1" | cat >/dev/null'
             "$census" "$module")
names=("probe alone | cat" "census, warm cache")
if [ -n "$before" ]; then
  XDG_CACHE_HOME=$work/warm-before "$before" --probe "$probe" --timeout 1000 --json "$module" \
    >/dev/null || true
  commands+=(-- env XDG_CACHE_HOME="$work/warm-before" \
             sh -c '"$0" --probe "$2" --timeout 1000 --json "$1" | cat >/dev/null' \
             "$before" "$module" "$probe")
  names+=("census, warm, before")
fi
commands+=(-- env XDG_CACHE_HOME="$work/cold" \
           sh -c 'rm -rf "$XDG_CACHE_HOME/vstcensus"; "$0" --timeout 1000 --json "$1" | cat >/dev/null' \
           "$census" "$module")
names+=("census, cold cache")
"$alternate" "$rounds" 1 "${commands[@]}" >"$work/times"
python3 - "$work/times" "${names[@]}" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
probe = float(rows[0][0])
for name, row in zip(sys.argv[2:], rows):
    wall, cpu, rss = float(row[0]), float(row[4]), int(row[5])
    print(f'   {name:21} wall {wall:7.0f} ms ({wall / probe:4.2f}x the probe)  cpu {cpu:7.0f} ms  '
          f'peak {rss / 1024:6.0f} MiB')
PY
echo "   load after: $(cut -d' ' -f1-3 /proc/loadavg)"
