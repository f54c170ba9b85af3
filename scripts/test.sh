#!/usr/bin/env bash
# Installs what is needed, builds the project with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
#
#   scripts/test.sh            build into build/test and run every test
#
# Then two robustness steps: every fuzz harness over its seed corpus plus a
# fixed number of inputs (scripts/fuzz.sh --smoke, into build/fuzz), and the
# service's and the lock utilities' tests under ThreadSanitizer
# (scripts/tsan.sh, into build/tsan). KO_ROBUSTNESS=0 leaves both out.
#
# Environment: BUILD_DIR (default build/test), JOBS (default: all cores).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/test}
jobs=${JOBS:-$(nproc)}

"$root/scripts/setup-deps.sh" "$root/build/_deps/blst"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKO_BLST_DIR="$root/build/_deps/blst" \
  -DKO_WERROR=ON -DKO_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"

tmp=$(mktemp -d "$build/tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp
export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)

if [ "${KO_ROBUSTNESS:-1}" != 0 ]; then
  JOBS=$jobs "$root/scripts/fuzz.sh" --smoke
  JOBS=$jobs "$root/scripts/tsan.sh"
fi
