#!/usr/bin/env bash
# The census's peak resident size reading one hostile moduleinfo.json of
# nearly 8 MiB (the most it reads) in a copy of the example bundle: empty
# classes ({},), empty sub-categories ("",) in one class, and valid "Old" IDs
# in one compatibility entry. Each a few runs; prints the largest peak and
# its multiple of the file.
# Usage: bench/moduleinfo_memory.sh [BUILD_DIR]   (default build/posix; Linux only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/posix}
cmake --build "$build" -j2 --target vstcensus vstcensus-probe >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$build/Example.vst3" <<'PY'
import os, shutil, sys
work, example = sys.argv[1:]
limit = 8 << 20
cid = "'5A6E1C439B2F4D108E7A3B65C1D0F247'"
files = {
    'classes': "{Classes:[" + "{}," * (limit // 3 - 10) + "]}",
    'subcategories': "{Classes:[{CID:" + cid + ",'Sub Categories':[" + '"",' * (limit // 3 - 40) + "]}]}",
    'old-ids': "{Classes:[],Compatibility:[{New:" + cid + ",Old:[" + (cid + ",") * (limit // 35 - 10) + "]}]}",
}
for name, text in files.items():
    bundle = os.path.join(work, name, 'Example.vst3')
    shutil.copytree(example, bundle)
    os.makedirs(os.path.join(bundle, 'Contents', 'Resources'), exist_ok=True)
    with open(os.path.join(bundle, 'Contents', 'Resources', 'moduleinfo.json'), 'w') as f:
        f.write(text)
PY
for name in classes subcategories old-ids; do
  bundle=$work/$name/Example.vst3
  size=$(stat -c %s "$bundle/Contents/Resources/moduleinfo.json")
  peak=0
  for _ in 1 2 3; do
    kb=$( { /usr/bin/time -f %M "$build/vstcensus" --json "$bundle" >/dev/null; } 2>&1 | tail -1)
    ((kb > peak)) && peak=$kb
  done
  python3 -c "import sys; n, s, k = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]); \
print(f'{n:14} file {s / 2**20:5.2f} MiB  peak {k / 1024:6.1f} MiB  ({k * 1024 / s:4.1f}x the file)')" \
    "$name" "$size" "$peak"
done
