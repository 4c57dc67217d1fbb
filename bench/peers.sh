#!/usr/bin/env bash
# Times Vantrel against the peer tools on the benchmark images (built once by
# make-bench-images.sh), page cache hot, and prints medians and ratios.
#   bench/peers.sh [BUILD_DIR] [IMAGE_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
IMAGES="${2:-$BUILD/bench-images}"
CLI="$BUILD/cli/vantrel-cli"
RUNS="${RUNS:-5}"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT

"$ROOT/bench/make-bench-images.sh" "$IMAGES" >/dev/null
NTFS="$IMAGES/bench-ntfs.img"
FAT="$IMAGES/bench-fat32.img"
EXFAT="$IMAGES/bench-exfat.img"
cat "$NTFS" "$FAT" "$EXFAT" >/dev/null  # warm the page cache

# hyperfine JSON → median seconds of command n.
median() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$@"; }

time_pair() {  # name, our command, peer command[, command run untimed before each run]
  local name="$1"
  hyperfine --style none --warmup 1 --runs "$RUNS" --export-json "$OUT/$name.json" \
    --prepare "${4:-true}" -n vantrel "$2" -n peer "$3" >/dev/null
  local ours peer
  ours="$(median "$OUT/$name.json" 0)"
  peer="$(median "$OUT/$name.json" 1)"
  python3 -c 'import sys; n,o,p=sys.argv[1],float(sys.argv[2]),float(sys.argv[3]); print(f"{n:<34} {o:9.3f} s  {p:9.3f} s  {p/o:7.1f}x")' \
    "$name" "$ours" "$peer"
}

printf '%-34s %11s  %11s  %8s\n' "measure" "vantrel" "peer" "speed-up"
time_pair "ntfs scan vs ntfsundelete -s" "$CLI scan --format csv $NTFS >/dev/null 2>&1" \
  "ntfsundelete -s $NTFS >/dev/null 2>&1"
time_pair "ntfs scan vs fls -r -d -p" "$CLI scan --format csv $NTFS >/dev/null 2>&1" \
  "fls -r -d -p $NTFS >/dev/null 2>&1"
time_pair "ntfs scan vs raw MFT read (icat 0)" "$CLI scan --format csv $NTFS >/dev/null 2>&1" \
  "icat $NTFS 0 >/dev/null"
time_pair "fat32 scan vs fls -r -d -p" "$CLI scan --format csv $FAT >/dev/null 2>&1" \
  "fls -r -d -p $FAT >/dev/null 2>&1"
time_pair "exfat scan vs fls -r -d -p" "$CLI scan --format csv $EXFAT >/dev/null 2>&1" \
  "fls -r -d -p $EXFAT >/dev/null 2>&1"
# Restores start from an empty destination; emptying it is not timed.
time_pair "ntfs restore vs tsk_recover" \
  "$CLI restore $NTFS --to $OUT/r --keep-folders >/dev/null 2>&1" \
  "tsk_recover $NTFS $OUT/r >/dev/null 2>&1" "rm -rf $OUT/r"
time_pair "fat32 restore vs tsk_recover" \
  "$CLI restore $FAT --to $OUT/r --keep-folders >/dev/null 2>&1" \
  "tsk_recover $FAT $OUT/r >/dev/null 2>&1" "rm -rf $OUT/r"
time_pair "exfat restore vs tsk_recover" \
  "$CLI restore $EXFAT --to $OUT/r --keep-folders >/dev/null 2>&1" \
  "tsk_recover $EXFAT $OUT/r >/dev/null 2>&1" "rm -rf $OUT/r"

# Peak memory of the NTFS scan.
/usr/bin/time -f "ntfs scan peak memory: %M KiB" "$CLI" scan --format csv "$NTFS" 2>&1 >/dev/null | tail -1
