#!/usr/bin/env bash
# Installs what is missing, builds, and runs Vantrel on the bundled demo volumes: the drive
# list and a scan of all three in the terminal, then the window when a display is available.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/install-deps.sh"
BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/build.sh"
"$ROOT/scripts/unpack-demo-volumes.sh" "$BUILD_DIR/demo"
IMAGES=("$BUILD_DIR"/demo/demo-{fat16,ntfs,exfat}.img)
"$BUILD_DIR/cli/vantrel-cli" drives "${IMAGES[@]}"
"$BUILD_DIR/cli/vantrel-cli" scan "${IMAGES[@]}"
if [[ -x "$BUILD_DIR/app/vantrel" && ( -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ) ]]; then
  exec "$BUILD_DIR/app/vantrel" "${IMAGES[@]}"
fi
