#!/usr/bin/env bash
# The benchmark set: for each benchmark image (built once by make-bench-images.sh) times
# Vantrel's scan and restore-all against the peers (ntfsundelete -s, fls -r -d -p, tsk_recover)
# and against the floors: the hot raw read of the MFT by `icat IMG 0` and the read of exactly the
# bytes the scan must read (the MFT's extents; on FAT32 and exFAT the first FAT and every
# folder's clusters), page cache hot and cold. Also the peak memory per found file and the scan
# time per MFT record over the growth series (20k, 200k, 1M records), of the command line's
# whole run and of the scan alone inside one process (bench_scan). Medians of RUNS runs
# (RESTORE_RUNS for restores; the million-record image gets at most 3 and 1), printed as one
# table of ratios. Dropping the page cache needs root.
#   bench/peers.sh [BUILD_DIR] [IMAGE_DIR]
# IMAGES_ONLY="bench-fat32.img bench-ntfs.img" limits the set; SKIP_1M=1 leaves the largest out;
# TABLE_ONLY=1 prints the table again from the last run's results (IMAGE_DIR/results.tsv).
# fls and tsk_recover take time that grows with the square of the files (fls: 0.7 s at 20k
# records, 88 s at 200k), so on the million-record image they run only with SLOW_PEERS=1.
set -euo pipefail
shopt -s inherit_errexit
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
IMAGES="${2:-$BUILD/bench-images}"
CLI="$BUILD/cli/vantrel-cli"
BENCH_SCAN="$BUILD/bench/bench_scan"
RUNS="${RUNS:-5}"
RESTORE_RUNS="${RESTORE_RUNS:-3}"
export LC_ALL=C.UTF-8

RESULTS="$IMAGES/results.tsv" # kept: the table can be printed again from it
if [[ "${TABLE_ONLY:-0}" != 1 ]]; then
"$ROOT/bench/make-bench-images.sh" "$IMAGES" >/dev/null
ALL="bench-ntfs-20k.img bench-ntfs.img bench-fat32.img bench-exfat.img bench-ntfs-1m.img"
[[ "${SKIP_1M:-0}" == 1 ]] && ALL="${ALL/ bench-ntfs-1m.img/}"
ONLY="${IMAGES_ONLY:-$ALL}"

WORK="$(mktemp -d -p "$IMAGES" run.XXXXXX)" # restores land on the disk that holds the images
trap 'rm -rf "$WORK"' EXIT
# Earlier results of the images measured now are dropped, the others kept.
touch "$RESULTS"
for name in $ONLY; do
  grep -v -F "$name"$'\t' "$RESULTS" >"$RESULTS.tmp" || true
  mv "$RESULTS.tmp" "$RESULTS"
done
COLD='sync; echo 3 > /proc/sys/vm/drop_caches'
CAN_COLD=0
[[ -w /proc/sys/vm/drop_caches ]] && CAN_COLD=1

# A reader of many extents in one process (dd per extent would time process starts).
READER="$WORK/read-extents"
cat >"$READER.c" <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
/* read-extents IMAGE EXTENTS: reads each "offset length" extent in 1 MiB pieces. */
int main(int argc, char **argv) {
  static char buffer[1 << 20];
  int fd = open(argv[1], O_RDONLY);
  FILE *list = fopen(argv[2], "r");
  long long offset, length;
  if (fd < 0 || !list)
    return 1;
  while (fscanf(list, "%lld %lld", &offset, &length) == 2)
    for (long long done = 0; done < length;) {
      size_t piece = length - done < (long long)sizeof buffer ? length - done : sizeof buffer;
      ssize_t got = pread(fd, buffer, piece, offset + done);
      if (got <= 0)
        return 1;
      done += got;
    }
  return 0;
}
C
cc -O2 -o "$READER" "$READER.c"

# IMAGE → "offset length" lines of what the scan must read (scan_extents.py), cached beside it.
extents_of() {
  local image="$1" cache="$1.extents"
  if [[ ! -s "$cache" || "$cache" -ot "$image" ]]; then
    python3 "$ROOT/bench/scan_extents.py" "$image" >"$cache.tmp"
    mv "$cache.tmp" "$cache"
  fi
  cat "$cache"
}

# A command reading exactly the extents: dd per extent when there are few, else the reader.
floor_command() {
  local image="$1" extents="$WORK/$(basename "$1").extents" count
  extents_of "$image" >"$extents"
  count=$(wc -l <"$extents")
  if ((count <= 16)); then
    awk -v img="$image" '{ printf "dd if=%s of=/dev/null bs=1M iflag=skip_bytes,count_bytes skip=%s count=%s status=none; ", img, $1, $2 }' "$extents"
    echo true
  else
    echo "$READER $image $extents"
  fi
}

# hyperfine JSON → median seconds of its only command.
median() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$1"; }

# IMAGE MEASURE RUNS COMMAND [PREPARE]: the median wall time, recorded.
timed() {
  local image="$1" measure="$2" runs="$3" command="$4" prepare="${5:-true}" json="$WORK/t.json"
  hyperfine --style none --runs "$runs" --export-json "$json" --prepare "$prepare" \
    ${6:+--warmup 1} "$command" >/dev/null
  printf '%s\t%s\t%s\n' "$image" "$measure" "$(median "$json")" >>"$RESULTS"
}

# IMAGE MEASURE COMMAND...: bytes of peak memory (max RSS), recorded.
peak() {
  local image="$1" measure="$2"
  shift 2
  local kib
  kib=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1)
  printf '%s\t%s\t%s\n' "$image" "$measure" "$((kib * 1024))" >>"$RESULTS"
}

record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$RESULTS"; }

for name in $ONLY; do
  image="$IMAGES/$name"
  runs=$RUNS restore_runs=$RESTORE_RUNS
  slow_peers=1
  [[ "$name" == *-1m.img ]] && runs=$((RUNS < 3 ? RUNS : 3)) restore_runs=1 slow_peers="${SLOW_PEERS:-0}"
  is_ntfs=0
  [[ "$name" == *ntfs* ]] && is_ntfs=1
  echo "== $name" >&2
  floor="$(floor_command "$image")"
  record "$name" bytes "$(awk '{ sum += $2 } END { print sum }' "$WORK/$name.extents")"
  found=$("$CLI" scan --format csv "$image" 2>/dev/null | tail -n +2 | wc -l)
  record "$name" found "$found"
  if ((is_ntfs)); then
    record "$name" records "$(($(awk '{ sum += $2 } END { print sum }' "$WORK/$name.extents") / 1024))"
  fi

  # Hot runs: the warm-up run of each command brings its bytes into the page cache. icat runs
  # right after the scan: this machine's speed drifts over the minutes the slow peers take.
  timed "$name" scan "$runs" "$CLI scan --format csv $image >/dev/null 2>&1" true warm
  ((is_ntfs)) && timed "$name" "icat 0" "$runs" "icat $image 0 >/dev/null" true warm
  timed "$name" "scan json" "$runs" "$CLI scan --format json $image >/dev/null 2>&1" true warm
  timed "$name" "scan table" "$runs" "$CLI scan --format table $image >/dev/null 2>&1" true warm
  ((slow_peers)) && timed "$name" "fls -r -d -p" "$runs" "fls -r -d -p $image >/dev/null 2>&1" true warm
  timed "$name" "floor hot" "$runs" "$floor" true warm
  if ((is_ntfs)) && [[ -x "$BENCH_SCAN" ]]; then
    # The scan alone, inside one process (the median of three Google Benchmark runs): without
    # the process start and the listing, which a small image's run is mostly made of.
    record "$name" "scan in process" "$(VANTREL_BENCH_NTFS="$image" "$BENCH_SCAN" \
      --benchmark_filter=BM_NtfsScan --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
      python3 -c 'import json,sys; b=[b for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name") == "median"][0]; assert b["time_unit"] == "ms"; print(b["real_time"] / 1000)')"
  fi
  if ((is_ntfs)); then
    timed "$name" "ntfsundelete -s" "$runs" "ntfsundelete -s $image >/dev/null 2>&1" true warm
  fi
  if ((CAN_COLD)); then
    timed "$name" "scan cold" "$runs" "$CLI scan --format csv $image >/dev/null 2>&1" "$COLD"
    timed "$name" "floor cold" "$runs" "$floor" "$COLD"
  fi
  cat "$image" >/dev/null
  # Restores run hot, each from an empty destination on the same disk (emptying it is not timed).
  timed "$name" restore "$restore_runs" \
    "$CLI restore $image --to $WORK/r --keep-folders >/dev/null 2>&1" "rm -rf $WORK/r; sync"
  ((slow_peers)) && timed "$name" tsk_recover "$restore_runs" \
    "tsk_recover $image $WORK/r >/dev/null 2>&1" "rm -rf $WORK/r; sync"
  rm -rf "$WORK/r"

  peak "$name" "memory scan" "$CLI" scan --format csv "$image"
  ((slow_peers)) && peak "$name" "memory fls" fls -r -d -p "$image"
  ((is_ntfs)) && peak "$name" "memory ntfsundelete" ntfsundelete -s "$image"
done

fi

python3 - "$RESULTS" <<'PY'
import sys
from collections import defaultdict
r = defaultdict(dict)
for line in open(sys.argv[1]):
    image, measure, value = line.rstrip("\n").split("\t")
    r[image][measure] = float(value)
rows = []
def row(image, measure, cells):  # cells: () → (vantrel, peer or floor, ratio); skipped if unmeasured
    try:
        rows.append((image, measure) + cells())
    except KeyError:  # a partial run
        pass
def s(x): return f"{x:.3f} s"
def faster(m, ours, peer, target=""):
    return lambda: (s(m[ours]), s(m[peer]), f"{m[peer] / m[ours]:.1f}x faster{target}")
def of_floor(m, ours, floor, target=""):
    return lambda: (s(m[ours]), s(m[floor]), f"{m[ours] / m[floor]:.2f}x{target}")
for image, m in r.items():
    ntfs = "ntfs" in image
    row(image, "found files, MiB the scan reads", lambda: (f"{m['found']:.0f}", f"{m['bytes'] / 2**20:.1f} MiB", ""))
    if ntfs:
        row(image, "scan vs ntfsundelete -s", faster(m, "scan", "ntfsundelete -s"))
    row(image, "scan vs fls -r -d -p", faster(m, "scan", "fls -r -d -p"))
    if ntfs:
        row(image, "scan vs icat IMG 0 (hot)", of_floor(m, "scan", "icat 0", " (target <= 1.2)"))
    row(image, "scan vs read of its bytes (hot)", of_floor(m, "scan", "floor hot"))
    row(image, "scan vs read of its bytes (cold)",
        of_floor(m, "scan cold", "floor cold", f" (target <= {'1.5' if ntfs else '2'})"))
    row(image, "scan --format json vs csv", of_floor(m, "scan json", "scan", " (target <= 1.1)"))
    row(image, "scan --format table vs csv", of_floor(m, "scan table", "scan", " (target <= 1.1)"))
    row(image, "restore all vs tsk_recover",
        faster(m, "restore", "tsk_recover", f" (target >= {'10' if ntfs else '6'})"))
    found = max(m.get("found", 1), 1)
    row(image, "peak memory per found file", lambda: (
        f"{m['memory scan'] / found:.0f} B",
        " ".join(f"{p[7:]} {m[p] / found:.0f} B" for p in ("memory fls", "memory ntfsundelete") if p in m),
        f"max RSS {m['memory scan'] / 2**20:.1f} MiB"))
for measure, what in (("scan", "command line"), ("scan in process", "in process")):
    growth = sorted((m["records"], image) for image, m in r.items() if "records" in m and measure in m)
    for records, image in growth:
        per, base = r[image][measure] / records, r[growth[0][1]][measure] / growth[0][0]
        row(f"growth, {what}", f"{image}: {records:.0f} MFT records",
            lambda: (f"{per * 1e6:.2f} us/record", "", f"{per / base:.2f}x the smallest (target 0.75-1.25)"))
widths = [max(len(str(x[c])) for x in rows) for c in range(5)]
print("  ".join(h.ljust(w) for h, w in zip(("image", "measure", "vantrel", "peer / floor", "ratio"), widths)))
for x in rows:
    print("  ".join(str(v).ljust(w) for v, w in zip(x, widths)).rstrip())
PY
