#!/usr/bin/env bash
# Measures vstcensus-probe against the least a host must do, and prints the
# tables of docs/benchmarks.md:
#   overhead  probe vs bare loader on each module (native, and Wine)
#   scaling   probe on a module with 10^3 .. 10^6 classes (native, and Wine)
#   startup   usage path vs a one-line C program; executable sizes
#   linking   the Linux probe with libstdc++ shared (as built) and built in
#   versus    this probe against the one of an earlier commit, BASE=<commit>
#
#   bench/run.sh [overhead|scaling|startup|linking|versus ...]   (the first
#   three when none is given)
#
# RUNS (default 21) runs per command for overhead and start-up, SCALING_RUNS
# (default 11) per point of the scaling table, WINE_SCALING_RUNS (default 5)
# under Wine. Builds into build/bench-posix and build/bench-windows (Release),
# runs Windows programs in a Wine prefix of its own (build/bench-wineprefix)
# whose server is kept alive for the run, so no run pays its start-up.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

RUNS=${RUNS:-21}
WARMUP=${WARMUP:-3}
SCALING_RUNS=${SCALING_RUNS:-11}
WINE_SCALING_RUNS=${WINE_SCALING_RUNS:-5}
sections=("$@")
((${#sections[@]})) || sections=(overhead scaling startup)

posix=build/bench-posix
windows=build/bench-windows
alternate=$posix/bench/bench_alternate

# Only the programs measured here, the tests' example plug-in among them.
targets=(vstcensus-probe bench_bare_loader bench_many_classes bench_hello bench_fill_floor
  example_plugin)
build() {
  cmake -S . -B $posix -G Ninja -DCMAKE_BUILD_TYPE=Release -DVSTCENSUS_TESTS=ON \
    -DVSTCENSUS_BENCH=ON >/dev/null
  cmake --build $posix -j2 --target "${targets[@]}" bench_alternate bench_many_classes_static \
    >/dev/null
  cmake -S . -B $windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DVSTCENSUS_TESTS=ON \
    -DVSTCENSUS_BENCH=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
  cmake --build $windows -j2 --target "${targets[@]}" >/dev/null
}

export WINEDEBUG=-all
export WINEPREFIX=$root/build/bench-wineprefix
start_wine() {
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
  wineserver -p 2>/dev/null || true  # persistent until killed below, unless already up
  wine $windows/bench/bench_hello.exe >/dev/null || true  # first start fills caches
}
# The prefix is this script's own, so its server is ours to stop.
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT

# alternate RUNS WARMUP -- cmd... -- cmd...: one line per command of
# "median q1 q3 min cpu_median rss_median rss_max status" (ms, KiB).
measure() { "$alternate" "$@"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# The example plug-in bundle of a build, if it has one.
example_bundle() { [ ! -d "$1/Example.vst3" ] || echo "$1/Example.vst3"; }

# One row comparing two commands: wall time median (quartiles), CPU time
# median, their ratios, peak RSS and exit statuses.
compare_row() {  # label, command..., --, command...
  local label=$1
  shift
  local lines
  lines=$(measure "$RUNS" "$WARMUP" -- "$@")
  read -r am aq1 aq3 _ acpu arss _ ast <<<"$(sed -n 1p <<<"$lines")"
  read -r bm bq1 bq3 _ bcpu brss _ bst <<<"$(sed -n 2p <<<"$lines")"
  printf '| %s | %s (%s-%s) | %s (%s-%s) | **%s** | %s | %s | %s | %s | %s | %s/%s |\n' "$label" \
    "$am" "$aq1" "$aq3" "$bm" "$bq1" "$bq3" "$(ratio "$am" "$bm")" "$acpu" "$bcpu" \
    "$(ratio "$acpu" "$bcpu")" "$arss" "$brss" "$ast" "$bst"
}

overhead() {
  echo "### Overhead: probe vs bare loader ($RUNS alternated runs each; ms, wall median (q1-q3), CPU median)"
  echo
  echo "| module | probe wall | bare wall | wall ratio | probe CPU | bare CPU | CPU ratio | probe RSS KiB | bare RSS KiB | exit |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  local bundle name file
  for bundle in /usr/lib/vst3/*.vst3; do
    name=$(basename "$bundle" .vst3)
    file=$bundle/Contents/x86_64-linux/$name.so
    compare_row "$name (native)" $posix/vstcensus-probe "$bundle" -- \
      $posix/bench/bench_bare_loader "$file"
  done
  bundle=$(example_bundle $posix)
  if [ -n "$bundle" ]; then
    compare_row "Example (native)" $posix/vstcensus-probe "$bundle" -- \
      $posix/bench/bench_bare_loader "$bundle/Contents/x86_64-linux/Example.so"
  else
    echo "| Example (native) | not built | | | | | | | | |"
  fi
  bundle=$(example_bundle $windows)
  if [ -n "$bundle" ]; then
    compare_row "Example (Wine)" wine $windows/vstcensus-probe.exe "$bundle" -- \
      wine $windows/bench/bench_bare_loader.exe "$bundle/Contents/x86_64-win/Example.vst3"
  else
    echo "| Example (Wine) | not built | | | | | | | | |"
  fi
  echo
}

# One scaling table: runner ("" or "wine"), module file, probe, bare loader,
# floor program, runs. Time per class is the probe's time less the bare
# loader's (start-up and loading), divided by the class count; the floor is
# a program that fills and writes a buffer the size of the document.
scaling_table() {
  local runner=$1 module=$2 probe=$3 bare=$4 floor=$5 runs=$6
  local cmd=()
  [ -z "$runner" ] || cmd=("$runner")
  local base_rss lines n bytes
  # The probe's own footprint with the module loaded and nothing to report.
  base_rss=$(VSTCENSUS_BENCH_CLASSES=0 measure 3 0 -- "${cmd[@]}" "$probe" "$module" |
    awk '{ print $6 }')
  echo "| classes | document bytes | probe ms (CPU) | bare ms (CPU) | floor ms | ns per class (CPU) | peak RSS KiB | (RSS - baseline) / document | exit |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for n in 1000 10000 100000 1000000; do
    export VSTCENSUS_BENCH_CLASSES=$n
    bytes=$("${cmd[@]}" "$probe" "$module" | wc -c)
    lines=$(measure "$runs" 1 -- "${cmd[@]}" "$probe" "$module" -- "${cmd[@]}" "$bare" "$module" \
      -- "${cmd[@]}" "$floor" "$bytes")
    read -r pm _ _ _ pcpu _ prss_max pst <<<"$(sed -n 1p <<<"$lines")"
    read -r bm _ _ _ bcpu _ <<<"$(sed -n 2p <<<"$lines")"
    read -r fm _ <<<"$(sed -n 3p <<<"$lines")"
    awk -v n="$n" -v bytes="$bytes" -v pm="$pm" -v pcpu="$pcpu" -v bm="$bm" -v bcpu="$bcpu" \
      -v fm="$fm" -v rss="$prss_max" -v base="$base_rss" -v st="$pst" 'BEGIN {
        printf "| %d | %d | %.1f (%.1f) | %.1f (%.1f) | %.1f | %.0f (%.0f) | %d | %.2f | %s |\n",
          n, bytes, pm, pcpu, bm, bcpu, fm, (pm - bm) * 1e6 / n, (pcpu - bcpu) * 1e6 / n,
          rss, (rss - base) * 1024 / bytes, st }'
  done
  unset VSTCENSUS_BENCH_CLASSES
  echo
  echo "Baseline (probe, module loaded, 0 classes): $base_rss KiB."
  echo
}

scaling() {
  local fields
  for fields in full short; do
    export VSTCENSUS_BENCH_FIELDS=$fields
    echo "### Scaling, $fields fields, native ($SCALING_RUNS alternated runs, medians; RSS: maximum)"
    echo
    scaling_table "" $posix/bench/bench_many_classes.so $posix/vstcensus-probe \
      $posix/bench/bench_bare_loader $posix/bench/bench_fill_floor "$SCALING_RUNS"
    echo "### Scaling, $fields fields, Wine ($WINE_SCALING_RUNS alternated runs; RSS of the Wine process, rough)"
    echo
    scaling_table wine $windows/bench/bench_many_classes.dll $windows/vstcensus-probe.exe \
      $windows/bench/bench_bare_loader.exe $windows/bench/bench_fill_floor.exe \
      "$WINE_SCALING_RUNS"
  done
  unset VSTCENSUS_BENCH_FIELDS
}

sizes_row() {  # label, strip program, files...
  local label=$1 strip=$2
  shift 2
  local file stripped
  for file in "$@"; do
    stripped=$(mktemp)
    "$strip" -o "$stripped" "$file"
    printf '| %s | %s | %s | %s |\n' "$label" "${file#"$root"/}" "$(stat -c %s "$file")" \
      "$(stat -c %s "$stripped")"
    rm -f "$stripped"
  done
}

startup() {
  echo "### Start-up: probe without argument vs one-line C program ($RUNS alternated runs; ms)"
  echo
  echo "| build | probe wall | C wall | wall ratio | probe CPU | C CPU | CPU ratio | probe RSS KiB | C RSS KiB | exit |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  compare_row native $posix/vstcensus-probe -- $posix/bench/bench_hello
  compare_row Wine wine $windows/vstcensus-probe.exe -- wine $windows/bench/bench_hello.exe
  echo
  echo "### Executable sizes (bytes)"
  echo
  echo "| build | file | as built | stripped |"
  echo "|---|---|---|---|"
  sizes_row native strip $posix/vstcensus-probe $posix/bench/bench_bare_loader \
    $posix/bench/bench_hello
  sizes_row Windows x86_64-w64-mingw32-strip $windows/vstcensus-probe.exe \
    $windows/bench/bench_bare_loader.exe $windows/bench/bench_hello.exe
  echo
}

# Two ways of linking the Linux probe, each against the bare loader: with the
# shared libstdc++ (the build's) and with it built in, on modules that use
# the shared one and on one that has its own.
linking() {
  local static=build/bench-static
  cmake -S . -B $static -G Ninja -DCMAKE_BUILD_TYPE=Release -DVSTCENSUS_TESTS=OFF \
    -DVSTCENSUS_BENCH=OFF -DCMAKE_EXE_LINKER_FLAGS="-static-libstdc++ -static-libgcc" >/dev/null
  cmake --build $static -j2 --target vstcensus-probe >/dev/null
  local shared=$posix/vstcensus-probe built_in=$static/vstcensus-probe bare=$posix/bench/bench_bare_loader
  echo "### Linux probe: libstdc++ shared vs built in ($RUNS alternated runs; ms, wall median, CPU median)"
  echo
  echo "| module | shared | built in | bare | shared / bare | built in / bare | shared CPU / bare | built in CPU / bare |"
  echo "|---|---|---|---|---|---|---|---|"
  linking_row() {  # label, probe argument, bare argument
    local lines s b r
    if [ -n "$2" ]; then
      lines=$(measure "$RUNS" "$WARMUP" -- $shared "$2" -- $built_in "$2" -- $bare "$3")
    else
      lines=$(measure "$RUNS" "$WARMUP" -- $shared -- $built_in -- $posix/bench/bench_hello)
    fi
    read -r s _ _ _ scpu _ <<<"$(sed -n 1p <<<"$lines")"
    read -r b _ _ _ bcpu _ <<<"$(sed -n 2p <<<"$lines")"
    read -r r _ _ _ rcpu _ <<<"$(sed -n 3p <<<"$lines")"
    printf '| %s | %s | %s | %s | **%s** | **%s** | %s | %s |\n' "$1" "$s" "$b" "$r" \
      "$(ratio "$s" "$r")" "$(ratio "$b" "$r")" "$(ratio "$scpu" "$rcpu")" "$(ratio "$bcpu" "$rcpu")"
  }
  linking_row "no argument (bare: one-line C)" "" ""
  linking_row Example $posix/Example.vst3 $posix/Example.vst3/Contents/x86_64-linux/Example.so
  linking_row ZamComp /usr/lib/vst3/ZamComp.vst3 \
    /usr/lib/vst3/ZamComp.vst3/Contents/x86_64-linux/ZamComp.so
  VSTCENSUS_BENCH_CLASSES=2 linking_row "2 classes, own libstdc++" \
    $posix/bench/bench_many_classes_static.so $posix/bench/bench_many_classes_static.so
  echo
}

# The probe of an earlier commit against this one, on the cases that the
# changes made for these benchmarks were about.
versus() {
  local base=${BASE:?set BASE to the commit to compare with}
  local dir=build/bench-base
  rm -rf $dir/src
  mkdir -p $dir/src
  git archive "$base" | tar -x -C $dir/src
  cmake -S $dir/src -B $dir/posix -G Ninja -DCMAKE_BUILD_TYPE=Release -DVSTCENSUS_TESTS=OFF \
    >/dev/null 2>&1
  cmake --build $dir/posix -j2 --target vstcensus-probe >/dev/null
  cmake -S $dir/src -B $dir/windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DVSTCENSUS_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null 2>&1
  cmake --build $dir/windows -j2 --target vstcensus-probe >/dev/null
  local old=$dir/posix/vstcensus-probe new=$posix/vstcensus-probe
  local oldexe=$dir/windows/vstcensus-probe.exe newexe=$windows/vstcensus-probe.exe
  local many=$posix/bench/bench_many_classes.so manydll=$windows/bench/bench_many_classes.dll
  echo "### $(git rev-parse --short "$base") against $(git rev-parse --short HEAD) (alternated; ms)"
  echo
  echo "| case | before wall | after wall | wall ratio | before CPU | after CPU | CPU ratio | before RSS KiB | after RSS KiB | exit |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  compare_row "native, no argument" $old -- $new
  compare_row "native, Example" $old $posix/Example.vst3 -- $new $posix/Example.vst3
  compare_row "native, ZamComp" $old /usr/lib/vst3/ZamComp.vst3 -- $new /usr/lib/vst3/ZamComp.vst3
  local fields
  for fields in full short; do
    VSTCENSUS_BENCH_FIELDS=$fields VSTCENSUS_BENCH_CLASSES=1000000 RUNS=$SCALING_RUNS WARMUP=1 \
      compare_row "native, 10^6 classes, $fields fields" $old $many -- $new $many
  done
  compare_row "Wine, no argument" wine $oldexe -- wine $newexe
  compare_row "Wine, Example" wine $oldexe $windows/Example.vst3 -- wine $newexe $windows/Example.vst3
  VSTCENSUS_BENCH_FIELDS=short VSTCENSUS_BENCH_CLASSES=1000000 RUNS=$WINE_SCALING_RUNS WARMUP=1 \
    compare_row "Wine, 10^6 classes, short fields" wine $oldexe $manydll -- wine $newexe $manydll
  echo
}

build
start_wine
for section in "${sections[@]}"; do
  "$section"
done
