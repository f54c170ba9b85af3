#!/usr/bin/env bash
# Installs what is needed, builds the project with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
#
#   scripts/test.sh            build into build/test and run every test
#   scripts/test.sh --help     print the usage and exit
#
# Then two robustness steps: every fuzz harness over its seed corpus plus a
# fixed number of inputs (scripts/fuzz.sh --smoke, into build/fuzz), and the
# service's and the lock utilities' tests under ThreadSanitizer
# (scripts/tsan.sh, into build/tsan). KO_ROBUSTNESS=0 leaves both out.
#
# Environment: BUILD_DIR (default build/test), JOBS (build and test jobs,
# default: all cores).
set -euo pipefail

usage() {
  cat <<USAGE
usage: $0 [--help]

Installs the Debian packages and blst the project needs, builds it with
AddressSanitizer and UndefinedBehaviorSanitizer into BUILD_DIR, runs every
test, then the fuzz harnesses' smoke run and the ThreadSanitizer tests.

Environment:
  BUILD_DIR       build directory (default: build/test of the checkout)
  JOBS            build and test jobs at once (default: all cores, $(nproc) here)
  KO_ROBUSTNESS   0 leaves out the fuzz and ThreadSanitizer steps
USAGE
}
for arg in "$@"; do
  case $arg in
    -h | --help)
      usage
      exit 0
      ;;
    *)
      echo "test: unknown option $arg" >&2
      echo "usage: $0 [--help]" >&2
      exit 2
      ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/test}
jobs=${JOBS:-$(nproc)}

echo "test: checking the Debian packages and blst (a first run installs them: a few minutes)"
"$root/scripts/setup-deps.sh" "$root/build/_deps/blst"

echo "test: configuring $build (sanitizers on, warnings are errors)"
# Compilations of another checkout of the project are reused (ccache), so a
# fresh clone builds as fast as the checkout that filled the cache. The fuzz
# and ThreadSanitizer builds below inherit this.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKO_BLST_DIR="$root/build/_deps/blst" \
  -DKO_WERROR=ON -DKO_SANITIZE=ON >/dev/null
. "$root/scripts/build-steps.sh"
steps=$(build_steps "$build")
if [ "$steps" = 0 ]; then
  echo "test: $build is up to date"
else
  [ "$steps" = unknown ] && steps="an unknown number of"
  echo "test: building $build: $steps steps, $jobs at a time (JOBS=N sets how many)"
  cmake --build "$build" -j "$jobs"
fi

tmp=$(mktemp -d "$build/tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp
export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "test: running the tests on $jobs cores"
# CTest's slots are half cores (cmake/Testing.cmake): most tests take two.
# The store fault loops take one each, at most one per core at a time.
cat >"$tmp/resources.json" <<JSON
{"version": {"major": 1, "minor": 0}, "local": [{"faultloops": [{"id": "0", "slots": $jobs}]}]}
JSON
(cd "$build" && ctest --output-on-failure -j $((2 * jobs)) --timeout 300 --resource-spec-file "$tmp/resources.json")
# What the store property runs covered: their summary lines are in the output
# of passed tests, which ctest keeps in its log only.
grep -h '^\[ property \] seed' "$build/Testing/Temporary/LastTest.log" || true

if [ "${KO_ROBUSTNESS:-1}" != 0 ]; then
  echo "test: fuzz harnesses over their seeds (scripts/fuzz.sh --smoke, built into build/fuzz)"
  JOBS=$jobs "$root/scripts/fuzz.sh" --smoke
  echo "test: the service's and the lock utilities' tests under ThreadSanitizer (scripts/tsan.sh, built into build/tsan)"
  JOBS=$jobs "$root/scripts/tsan.sh"
fi
