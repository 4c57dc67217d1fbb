#!/usr/bin/env bash
# Times the scan of the 1 GiB NTFS benchmark image from an E01 (ewfacquire, deflate "fast") and
# a QCOW2 (qemu-img) against the scan of the raw image, and imaging that image against dd, page
# cache hot and cold (cold needs root: the page cache is dropped before each run). An image is
# synced to the disk before its map is saved for the last time (a map must never call copied what
# a crash could lose), so dd is timed with conv=fdatasync, and once without for comparison.
#   bench/sources.sh [BUILD_DIR] [IMAGE_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
IMAGES="${2:-$BUILD/bench-images}"
CLI="$BUILD/cli/vantrel-cli"
RUNS="${RUNS:-5}"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT

"$ROOT/bench/make-bench-images.sh" "$IMAGES" >/dev/null
RAW="$IMAGES/bench-ntfs.img"
[[ -f "$IMAGES/bench-ntfs.E01" ]] || ewfacquire -u -q -c fast -t "$IMAGES/bench-ntfs" "$RAW" >/dev/null
[[ -f "$IMAGES/bench-ntfs.qcow2" ]] || qemu-img convert -O qcow2 "$RAW" "$IMAGES/bench-ntfs.qcow2"

median() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$@"; }

# name, our command, yardstick command[, command run untimed before each run]
time_pair() {
  local name="$1" json="$OUT/$RANDOM.json"
  hyperfine --style none --warmup 1 --runs "$RUNS" --export-json "$json" \
    --prepare "${4:-true}" -n ours "$2" -n yardstick "$3" >/dev/null
  python3 -c 'import sys; n,o,p=sys.argv[1],float(sys.argv[2]),float(sys.argv[3]); print(f"{n:<40} {o:8.3f} s  {p:8.3f} s  {o/p:6.2f}")' \
    "$name" "$(median "$json" 0)" "$(median "$json" 1)"
}

drop='sync; echo 3 > /proc/sys/vm/drop_caches'
printf '%-40s %10s  %10s  %6s\n' "measure" "ours" "yardstick" "ratio"
time_pair "scan E01 / scan raw (hot)" "$CLI --quiet scan --format csv $IMAGES/bench-ntfs.E01" \
  "$CLI --quiet scan --format csv $RAW"
time_pair "scan QCOW2 / scan raw (hot)" "$CLI --quiet scan --format csv $IMAGES/bench-ntfs.qcow2" \
  "$CLI --quiet scan --format csv $RAW"
time_pair "image / dd bs=1M fdatasync (hot source)" "$CLI --quiet image $RAW --out $OUT/ours.img" \
  "dd if=$RAW of=$OUT/dd.img bs=1M conv=fdatasync status=none" "sync; rm -f $OUT/*.img*"
time_pair "image / dd bs=1M, no sync (hot source)" "$CLI --quiet image $RAW --out $OUT/ours.img" \
  "dd if=$RAW of=$OUT/dd.img bs=1M status=none" "sync; rm -f $OUT/*.img*"
if [[ "$(id -u)" -eq 0 ]]; then
  time_pair "scan E01 / scan raw (cold)" "$CLI --quiet scan --format csv $IMAGES/bench-ntfs.E01" \
    "$CLI --quiet scan --format csv $RAW" "$drop"
  time_pair "image / dd bs=1M fdatasync (cold source)" "$CLI --quiet image $RAW --out $OUT/ours.img" \
    "dd if=$RAW of=$OUT/dd.img bs=1M conv=fdatasync status=none" "rm -f $OUT/*.img*; $drop"
fi
