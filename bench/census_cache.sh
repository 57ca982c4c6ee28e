#!/usr/bin/env bash
# The cache database at its two extremes, in one run, each pair alternating
# (bench/alternate.c) so that whatever else the machine does falls on both:
#  1. A warm scan of 1,000 modules whose --deep results are stored: copies
#     (hard links) of the real plug-ins of /usr/lib/vst3 (zam-plugins), their
#     rows cloned from one --deep scan of the originals (a deep scan of
#     1,000 copies would give the same rows and take an hour). Plain and
#     --deep warm scans, --json to /dev/null: wall time and peak memory.
#  2. One module with a million classes (bench_many_classes.so): the probe
#     alone writing its report into a pipe, against the census with the
#     default cache writing --json into a pipe, on a warm cache (the result
#     stored) and a cold one (the cache removed before each run).
# Usage: bench/census_cache.sh [BUILD_DIR]   (default build/posix; Linux only)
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
done
echo "   columns: wall ms (median q1 q3 min), CPU ms (median), peak RSS KiB (median max), exit"
"$alternate" "$rounds" 1 \
  -- "$census" --cache "$work/deep.db" --json "$work/modules" \
  -- "$census" --deep --cache "$work/deep.db" --json "$work/modules" |
  sed -e '1s/^/   plain warm: /' -e '2s/^/   --deep warm: /'

echo "== 2. one module of $classes classes; load $(cut -d' ' -f1-3 /proc/loadavg)"
export VSTCENSUS_BENCH_CLASSES=$classes
module=$work/many.vst3
cp "$build/bench/bench_many_classes.so" "$module"
echo "   report: $({ "$build/vstcensus-probe" "$module" || true; } | wc -c) bytes"
# The default cache of two homes: one kept warm, one removed before each run.
mkdir -p "$work/warm" "$work/cold"
XDG_CACHE_HOME=$work/warm "$census" --timeout 1000 --json "$module" >/dev/null || true
echo "   database: $(stat -c %s "$work/warm/vstcensus/cache") bytes"
"$alternate" "$rounds" 1 \
  -- sh -c '"$0" "$1" | cat >/dev/null' "$build/vstcensus-probe" "$module" \
  -- env XDG_CACHE_HOME="$work/warm" sh -c '"$0" --timeout 1000 --json "$1" | cat >/dev/null' \
     "$census" "$module" \
  -- env XDG_CACHE_HOME="$work/cold" sh -c 'rm -rf "$XDG_CACHE_HOME/vstcensus"; "$0" --timeout 1000 --json "$1" | cat >/dev/null' \
     "$census" "$module" >"$work/times"
python3 - "$work/times" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
probe = float(rows[0][0])
for name, row in zip(['probe alone | cat', 'census, warm cache', 'census, cold cache'], rows):
    wall, cpu, rss = float(row[0]), float(row[4]), int(row[5])
    print(f'   {name:19} wall {wall:7.0f} ms ({wall / probe:4.2f}x the probe)  cpu {cpu:7.0f} ms  '
          f'peak {rss / 1024:6.0f} MiB')
PY
echo "   load after: $(cut -d' ' -f1-3 /proc/loadavg)"
