#!/usr/bin/env bash
# Builds everything and runs every test: the native and sanitizer suites
# (ThreadSanitizer for the tests that run threads), the Windows suite under
# Wine, and a bounded fuzz run.  Installs its own packages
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

step "tsan: build with clang and run the tests labelled threads"
# Also proves that the tests build with clang.  A report fails its test
# (TSAN_OPTIONS in the test preset).
cmake --preset tsan
cmake --build --preset tsan -j "$JOBS"
ctest --preset tsan -j "$JOBS"

if [ -f cmake/mingw-i686.cmake ]; then
  step "win32: build and test under Wine"
  # Windows programs run under Wine through scripts/wine/harness.sh, in the
  # build's own prefix (made on first use) and on an Xvfb display of their
  # own even when there is a desktop.  The harness's session (Xvfb and the
  # wineserver) would end by itself soon after the last test; end it now.
  export ORBIVANE_WINE_XVFB=1
  end_wine() { bash scripts/wine/harness.sh --state build/win32/wine --stop || true; }
  trap end_wine EXIT
  cmake --preset win32
  cmake --build --preset win32 -j "$JOBS"
  ctest --preset win32 -j "$(( JOBS > 8 ? 8 : JOBS ))"
  end_wine
  trap - EXIT
fi

step "fuzz: bounded run"
cmake --preset fuzz
cmake --build --preset fuzz -j "$JOBS"
bash scripts/fuzz-smoke.sh build/fuzz

step "all tests passed"
