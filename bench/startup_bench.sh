#!/usr/bin/env bash
# Start-up of the command line: `dither` on a 64 x 48 BMP to a GIF, whole process, for two builds
# side by side (runs interleaved, so both see the same load). Prints the median of each and their
# ratio.
# Usage: bench/startup_bench.sh OLD_PROGRAM NEW_PROGRAM [RUNS=41]
set -euo pipefail
old="$1" new="$2" runs="${3:-41}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 - "$work/small.bmp" <<'PY'
import struct, sys
w, h = 64, 48
rows = []
for y in range(h):
    r = bytearray()
    for x in range(w):
        r += bytes(((x * y) % 256, y * 5, x * 4))
    rows.append(bytes(r))  # 192 bytes a row: already a multiple of 4
pixels = b"".join(reversed(rows))
header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(header + info + pixels)
PY
time_one() {  # microseconds of one whole run
    local start end
    start=$(date +%s%N)
    "$1" dither "$work/small.bmp" --gif "$work/out.gif" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
: >"$work/old"
: >"$work/new"
for _ in $(seq "$runs"); do
    time_one "$old" >>"$work/old"
    time_one "$new" >>"$work/new"
done
median() { sort -n "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mo=$(median "$work/old")
mn=$(median "$work/new")
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "old median ${mo} us, new median ${mn} us, new/old $(awk -v a="$mn" -v b="$mo" 'BEGIN{printf "%.3f", a/b}')"
