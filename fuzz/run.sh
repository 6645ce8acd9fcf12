#!/usr/bin/env bash
# Builds the libFuzzer targets into build/fuzz and runs each for a while.
#   fuzz/run.sh [seconds per target, default 60] [target ...]
# New inputs collect in build/fuzz/corpus/<target> (the seeds in
# fuzz/corpus/<target> are only read); a crash, leak, hang or huge allocation
# is saved as build/fuzz/artifacts/<target>-* and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/fuzz
SECONDS_EACH=${1:-60}
shift || true
JOBS=${JOBS:-$(nproc)}

ALL=(dropfile ppm library audio_reports sgr_mouse line_editor keys probe_reply search_output)
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=("${ALL[@]}")

CXX=${FUZZ_CXX:-clang++-16}
command -v "$CXX" >/dev/null || { echo "fuzz: $CXX not found (./dev fuzz installs it)" >&2; exit 2; }
LAUNCHER=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=true
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CXX" "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD" -j "$JOBS" $(printf -- '--target fuzz_%s ' "${TARGETS[@]}")

SYMBOLIZER=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1${SYMBOLIZER:+:external_symbolizer_path=$SYMBOLIZER}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The dropfile target writes its input to files; on a disk-backed /tmp each
# file costs milliseconds, on tmpfs microseconds.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

failed=()
for t in "${TARGETS[@]}"; do
  mkdir -p "$BUILD/corpus/$t" "$BUILD/artifacts"
  echo "== fuzz_$t: ${SECONDS_EACH}s"
  # -timeout: one input slower than 10 s is a hang; the memory limits catch
  # allocations sized by a number in the input.
  if ! "$BUILD/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$t-" \
      "$BUILD/corpus/$t" "$ROOT/fuzz/corpus/$t" >"$BUILD/$t.log" 2>&1; then
    failed+=("$t")
    grep -E "ERROR|SUMMARY|Test unit written" "$BUILD/$t.log" | head -5 >&2 || true
  fi
  grep -E "^stat::number_of_executed_units|^Done" "$BUILD/$t.log" | tr '\n' ' '
  echo
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]} (logs in $BUILD/<target>.log)" >&2
  exit 1
fi
echo "fuzz: ${#TARGETS[@]} targets, no failures"
