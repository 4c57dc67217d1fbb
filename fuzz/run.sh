#!/usr/bin/env bash
# Runs one fuzz target for a given time, niced, on one core.
# Usage: fuzz/run.sh TARGET SECONDS [extra libFuzzer flags...]
#   TARGET: fat_scan, exfat_scan, ntfs_scan, ntfs_record, lznt1, restore, deep_scan or carve
#   (with or without "fuzz_").
# The build comes from BUILD_DIR (default build-fuzz; made when missing: clang, -DVANTREL_FUZZ=ON).
# The working corpus lives in BUILD_DIR/corpus/TARGET and starts from the committed seeds of
# fuzz/seeds; crashes, leaks and hangs land in BUILD_DIR/artifacts/TARGET; the run's log in
# BUILD_DIR/logs/TARGET.log. The exit status is libFuzzer's (0 = nothing found).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-fuzz}"
if (($# < 2)); then
  echo "usage: $0 TARGET SECONDS [libFuzzer flags...]" >&2
  exit 2
fi
target="fuzz_${1#fuzz_}"
seconds=$2
shift 2

case "$target" in
  fuzz_fat_scan) seeds=(fat); max_len=262144 ;;
  fuzz_exfat_scan) seeds=(exfat); max_len=262144 ;;
  fuzz_ntfs_scan) seeds=(ntfs); max_len=262144 ;;
  fuzz_restore) seeds=(fat exfat ntfs); max_len=262144 ;;
  fuzz_deep_scan) seeds=(fat exfat ntfs); max_len=262144 ;;
  fuzz_ntfs_record) seeds=(records); max_len=4098 ;;
  fuzz_lznt1) seeds=(lznt1); max_len=70000 ;;
  fuzz_carve) seeds=(carve); max_len=65536 ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac

if [[ ! -x "$BUILD_DIR/fuzz/$target" ]]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD_DIR" -DVANTREL_FUZZ=ON \
    -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_GUI=OFF >/dev/null
  nice cmake --build "$BUILD_DIR" --target "$target" -j 2
fi

corpus="$BUILD_DIR/corpus/$target"
artifacts="$BUILD_DIR/artifacts/$target"
logs="$BUILD_DIR/logs"
mkdir -p "$corpus" "$artifacts" "$logs"
for kind in "${seeds[@]}"; do
  for seed in "$ROOT/fuzz/seeds/$kind/"*.xz; do
    name="seed-$kind-$(basename "$seed" .xz)"
    [[ -f "$corpus/$name" ]] || xz -dc "$seed" > "$corpus/$name"
  done
done

cd "$artifacts"
status=0
nice -n 10 "$BUILD_DIR/fuzz/$target" "$corpus" \
  -max_total_time="$seconds" -max_len="$max_len" -timeout=30 -rss_limit_mb=2048 \
  -handle_xfsz=0 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" \
  2>&1 | tee "$logs/$target.log" | grep --line-buffered -E "^#[0-9]+[[:space:]]+(INITED|DONE|pulse)|ERROR|SUMMARY|stat::" || status=${PIPESTATUS[0]}
exit "$status"
