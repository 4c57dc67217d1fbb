#!/usr/bin/env bash
# Installs what is missing, checks the sources' format, builds, and runs every test; then builds
# everything again with AddressSanitizer and UndefinedBehaviorSanitizer (in build-asan) and runs
# every test there too.
# Both builds treat compiler warnings as errors (VANTREL_WERROR).
# SANITIZE=0 skips the sanitizer step; SANITIZE_GUI=0 leaves the window, banner and cleaning
# suites out of it (measured on 2 cores: about 6 minutes of building and 1 of testing for the
# engine and command-line suites, 8 more minutes of building and half a minute of testing with
# the window suites).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/check-format.sh"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}" "$ROOT/scripts/build.sh" -DVANTREL_WERROR=ON
ctest --test-dir "${BUILD_DIR:-$ROOT/build}" --output-on-failure -j "$(nproc)"

if [[ "${SANITIZE:-1}" == 1 ]]; then
  ASAN_DIR="${ASAN_BUILD_DIR:-$ROOT/build-asan}"
  gui=ON
  if [[ "${SANITIZE_GUI:-1}" == 0 ]]; then gui=OFF; fi
  cmake -S "$ROOT" -B "$ASAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON \
    -DVANTREL_WERROR=ON -DVANTREL_BUILD_GUI="$gui"
  cmake --build "$ASAN_DIR" -j "$(nproc)"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$ASAN_DIR" --output-on-failure -j "$(nproc)"
fi
