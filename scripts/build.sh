#!/usr/bin/env bash
# Configures and builds Vantrel into BUILD_DIR (default: build); arguments go to cmake's
# configure step (scripts/test.sh passes -DVANTREL_WERROR=ON).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD_DIR" -j "$(nproc)"
