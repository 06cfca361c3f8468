#!/usr/bin/env bash
# fuzz-smoke.sh: a bounded run of every fuzz target of a fuzz build.
#
#   scripts/fuzz-smoke.sh BUILD_DIR        (e.g. build/fuzz)
#
# Builds nothing.  In BUILD_DIR/fuzz it finds the fuzz targets (fuzz_*) and
# the seed programs (seeds_*), and then:
#  1. runs every seed program as `seeds_X SEEDS_DIR`.  A seed program writes
#     the seeds of target fuzz_T into SEEDS_DIR/fuzz_T/; files it writes
#     directly into SEEDS_DIR seed every target.
#  2. for each target fuzz_T, in parallel:
#     - runs every file under fuzz/regressions/fuzz_T/ once as a plain input
#       (the regression check);
#     - fuzzes for FUZZ_SECONDS (default 30) seconds with -timeout=10 and
#       -rss_limit_mb=2048 on a fresh corpus BUILD_DIR/fuzz-smoke/fuzz_T/corpus
#       seeded from its seeds and its regressions.
#  Any crash, leak, timeout, out-of-memory or sanitizer report fails the run
#  (non-zero exit) and copies the input libFuzzer saved into
#  fuzz/regressions/fuzz_T/, where it becomes a fixture of the next run.
#  Logs: BUILD_DIR/fuzz-smoke/fuzz_T/*.log.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
BUILD="$(cd "$1" && pwd)"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_EACH="${FUZZ_SECONDS:-30}"
BIN="$BUILD/fuzz"
WORK="$BUILD/fuzz-smoke"
SEEDS="$WORK/seeds"
REGRESSIONS="$ROOT/fuzz/regressions"

targets=()
while IFS= read -r t; do targets+=("$t"); done < <(find "$BIN" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x 2>/dev/null | sort)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz-smoke: no fuzz targets in $BIN (build the fuzz preset first)" >&2
  exit 1
fi

rm -rf "$WORK"
mkdir -p "$SEEDS"
status=0
while IFS= read -r seeder; do
  echo "fuzz-smoke: $(basename "$seeder") $SEEDS"
  if ! "$seeder" "$SEEDS" >"$WORK/$(basename "$seeder").log" 2>&1; then
    echo "fuzz-smoke: FAILED: $(basename "$seeder") (see $WORK/$(basename "$seeder").log)" >&2
    status=1
  fi
done < <(find "$BIN" -maxdepth 1 -type f -name 'seeds_*' -perm -u+x 2>/dev/null | sort)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Runs one target; its result is the exit status.
run_target() {
  local target="$1" name dir corpus artifacts fixtures rc=0
  name="$(basename "$target")"
  dir="$WORK/$name"
  corpus="$dir/corpus"
  artifacts="$dir/artifacts"
  fixtures="$REGRESSIONS/$name"
  mkdir -p "$corpus" "$artifacts"
  if [ -d "$SEEDS/$name" ]; then cp -r "$SEEDS/$name/." "$corpus/" 2>/dev/null; fi
  find "$SEEDS" -maxdepth 1 -type f -exec cp {} "$corpus/" \;

  local regressions=()
  if [ -d "$fixtures" ]; then
    while IFS= read -r f; do regressions+=("$f"); done < <(find "$fixtures" -type f | sort)
  fi
  if [ "${#regressions[@]}" -gt 0 ]; then
    if "$target" -timeout=10 -rss_limit_mb=2048 "${regressions[@]}" >"$dir/regressions.log" 2>&1; then
      # Passing fixtures are good corpus entries; failing ones would only stop
      # the fuzzing at once with the same report.
      for f in "${regressions[@]}"; do cp "$f" "$corpus/regression-$(basename "$f")"; done
    else
      echo "fuzz-smoke: FAILED: $name regression inputs (see $dir/regressions.log)" >&2
      rc=1
    fi
  fi

  local fuzzed=0
  if ! "$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" >"$dir/fuzz.log" 2>&1; then
    fuzzed=1
  fi
  if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$dir/fuzz.log"; then
    fuzzed=1
  fi
  local saved
  saved="$(find "$artifacts" -type f 2>/dev/null)"
  if [ -n "$saved" ]; then
    fuzzed=1
    mkdir -p "$fixtures"
    while IFS= read -r f; do
      local known="" g
      for g in "${regressions[@]}"; do
        if cmp -s "$f" "$g"; then known="$g"; fi
      done
      if [ -n "$known" ]; then
        echo "fuzz-smoke: $name: $(basename "$f") is the known fixture $(basename "$known")" >&2
      else
        cp "$f" "$fixtures/"
        echo "fuzz-smoke: $name: saved $(basename "$f") to fuzz/regressions/$name/" >&2
      fi
    done <<<"$saved"
  fi
  if [ "$fuzzed" -ne 0 ]; then
    echo "fuzz-smoke: FAILED: $name fuzzing (see $dir/fuzz.log)" >&2
    rc=1
  elif [ "$rc" -ne 0 ]; then
    echo "fuzz-smoke: $name: no new finding in ${SECONDS_EACH}s of fuzzing" >&2
  else
    echo "fuzz-smoke: ok: $name ($(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$dir/fuzz.log" | grep -Eo '[0-9]+$' || echo '?') runs)"
  fi
  return "$rc"
}

pids=()
for t in "${targets[@]}"; do
  run_target "$t" &
  pids+=("$!")
done
for p in "${pids[@]}"; do
  if ! wait "$p"; then status=1; fi
done

if [ "$status" -ne 0 ]; then
  echo "fuzz-smoke: FAILED" >&2
else
  echo "fuzz-smoke: all ${#targets[@]} targets ok"
fi
exit "$status"
