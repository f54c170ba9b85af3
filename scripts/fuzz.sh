#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang and runs them.
#
#   scripts/fuzz.sh --smoke [HARNESS...]        each harness over its seed corpus
#                                               plus FUZZ_RUNS (default 1000) inputs
#   scripts/fuzz.sh --time SECONDS [HARNESS...] each harness for SECONDS, keeping
#                                               what it learns in build/fuzz/corpus/
#
# Environment: FUZZ_BUILD_DIR (default build/fuzz), JOBS (build jobs, default
# all cores), FUZZ_PARALLEL (harnesses run at once; default JOBS for --smoke,
# 1 for --time),
# FUZZ_RUNS. Crashing inputs land in $FUZZ_BUILD_DIR/artifacts/<harness>/; a
# finding makes the script fail. Logs: $FUZZ_BUILD_DIR/logs/{smoke,time}/<harness>.log.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${JOBS:-$(nproc)}
parallel=${FUZZ_PARALLEL:-}
runs=${FUZZ_RUNS:-1000}

mode=${1:-}
case "$mode" in
  --smoke) shift ;;
  --time) seconds=${2:?usage: fuzz.sh --time SECONDS [HARNESS...]}; shift 2 ;;
  *) echo "usage: fuzz.sh --smoke | --time SECONDS [HARNESS...]" >&2; exit 2 ;;
esac

if [ ! -d "$root/build/_deps/blst/lib" ]; then
  "$root/scripts/setup-deps.sh" "$root/build/_deps/blst"
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKO_BLST_DIR="$root/build/_deps/blst" \
  -DKO_FUZZ=ON -DKO_BUILD_TESTS=OFF -DKO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target ko_fuzzers

[ -n "$parallel" ] || { [ "$mode" = --smoke ] && parallel=$jobs || parallel=1; }

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for d in "$root"/fuzz/corpus/*/; do harnesses+=("$(basename "$d")"); done
fi

logs=$build/logs/${mode#--}
mkdir -p "$logs" "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# The harnesses that work on files make their directories here.
scratch=$(mktemp -d "$build/scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# run_one HARNESS: one harness run; prints its summary line.
run_one() {
  local name=$1 bin=$build/fuzz/$1 seeds=$root/fuzz/corpus/$1
  local log=$logs/$name.log artifacts=$build/artifacts/$name/ work
  mkdir -p "$artifacts"
  if [ "$mode" = --smoke ]; then
    # New inputs go to a scratch directory: the checked-in corpus stays as it is.
    work=$(mktemp -d "$build/smoke.XXXXXX")
    set +e
    "$bin" -runs="$runs" -seed=1 -timeout=25 -rss_limit_mb=2048 -artifact_prefix="$artifacts" \
      "$work" "$seeds" >"$log" 2>&1
    local rc=$?
    set -e
    rm -rf "$work"
  else
    work=$build/corpus/$name
    mkdir -p "$work"
    set +e
    "$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$work" "$seeds" >"$log" 2>&1
    local rc=$?
    set -e
  fi
  local execs
  execs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+|Done [0-9]+ runs' "$log" | grep -Eo '[0-9]+' | tail -1)
  if [ "$rc" -eq 0 ]; then
    echo "fuzz: $name ok (${execs:-?} executions)"
  else
    echo "fuzz: $name FAILED (exit $rc), see $log and $artifacts" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5 >&2 || true
  fi
  return "$rc"
}

failed=0
if [ "$parallel" -le 1 ]; then
  for h in "${harnesses[@]}"; do run_one "$h" || failed=1; done
else
  for h in "${harnesses[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
    (rc=0; run_one "$h" || rc=$?; echo "$rc" >"$logs/$h.rc") &
  done
  wait
  for h in "${harnesses[@]}"; do
    [ "$(cat "$logs/$h.rc" 2>/dev/null)" = 0 ] || failed=1
  done
fi
exit "$failed"
