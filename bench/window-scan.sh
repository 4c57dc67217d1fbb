#!/usr/bin/env bash
# The scan through the window (until the list and both trees are drawn) against the command
# line's scan of the same image, page cache hot, in one run: wall and CPU times and their
# ratios, and the memory the window's results hold per found file.
#   bench/window-scan.sh [BUILD_DIR] [IMAGE]
# IMAGE defaults to the million-record NTFS volume of make-bench-images.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
IMAGE="${2:-$BUILD/bench-images/bench-ntfs-1m.img}"
RUNS="${RUNS:-3}"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT

cat "$IMAGE" >/dev/null # warm the page cache
hyperfine -N --style none --warmup 1 --runs "$RUNS" --export-json "$OUT/cli.json" \
  "$BUILD/cli/vantrel-cli scan --format csv $IMAGE" >/dev/null
VANTREL_BENCH_NTFS="$IMAGE" "$BUILD/bench/bench_window_scan" --benchmark_format=json \
  --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
  >"$OUT/window.json" 2>/dev/null

python3 - "$OUT/cli.json" "$OUT/window.json" <<'PY'
import json, sys
cli = json.load(open(sys.argv[1]))["results"][0]
runs = json.load(open(sys.argv[2]))["benchmarks"]
window = next(b for b in runs if b.get("aggregate_name") == "median")
cli_wall, cli_cpu = cli["median"], cli["user"] + cli["system"]
win_wall, win_cpu = window["real_time"] / 1e3, window["cpu_time"] / 1e3
print(f"found files             {window['found']:12.0f}")
print(f"command line scan       {cli_wall:9.3f} s wall {cli_cpu:9.3f} s CPU")
print(f"window scan             {win_wall:9.3f} s wall {win_cpu:9.3f} s CPU")
print(f"window / command line   {win_wall / cli_wall:9.2f} x wall {win_cpu / cli_cpu:7.2f} x CPU")
print(f"memory per found file   {window['bytes_per_file']:9.0f} bytes")
PY
