#!/usr/bin/env bash
# Builds everything and runs every test: the native and sanitizer suites, the
# Windows suite under Wine, and a bounded fuzz run.  Installs its own packages
# first.  This is the command README.md gives and .ci/run calls.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS="$(nproc)"
bash scripts/install-deps.sh

step() { echo; echo "==== $* ===="; }

step "native: build and test"
cmake --preset native
cmake --build --preset native -j "$JOBS"
ctest --preset native -j "$JOBS"

step "asan: build and test"
cmake --preset asan
cmake --build --preset asan -j "$JOBS"
ctest --preset asan -j "$JOBS"

if [ -f cmake/mingw-i686.cmake ]; then
  step "win32: build and test under Wine"
  cmake --preset win32
  cmake --build --preset win32 -j "$JOBS"
  ctest --preset win32 -j "$(( JOBS > 8 ? 8 : JOBS ))"
fi

step "fuzz: bounded run"
cmake --preset fuzz
cmake --build --preset fuzz -j "$JOBS"
bash scripts/fuzz-smoke.sh build/fuzz

step "all tests passed"
