#!/usr/bin/env bash
# Builds the service's device-side tests (the fingerprint device with its lock
# protocol and workers, the finger store), the service's bus-side thread tests
# (the call queue, stopService racing other calls) and the lock and thread
# utilities' tests with ThreadSanitizer and runs them.
#
#   scripts/tsan.sh
#
# Environment: TSAN_BUILD_DIR (default build/tsan), JOBS (default: all cores),
# TSAN_TEST_DIRS (test directories, relative to tests/, whose targets are built
# and whose tests are run; default: server/devices, server/orb and the common utilities;
# "server" adds the bus tests, which run the whole service).
set -euo pipefail

usage() {
  cat <<USAGE
usage: $0 [--help]

Builds the service's device-side and bus-side thread tests and the lock and
thread utilities' tests with ThreadSanitizer into TSAN_BUILD_DIR and runs them.

Environment:
  TSAN_BUILD_DIR  build directory (default: build/tsan of the checkout)
  JOBS            build jobs and cores for the tests (default: all cores, $(nproc) here)
  TSAN_TEST_DIRS  test directories below tests/ (default: server/devices server/orb
                  COSAPI/DeviceIo/CommUtility; "server" adds the bus tests)
USAGE
}
for arg in "$@"; do
  case $arg in
    -h | --help)
      usage
      exit 0
      ;;
    *)
      echo "tsan: unknown option $arg" >&2
      echo "usage: $0 [--help]" >&2
      exit 2
      ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD_DIR:-$root/build/tsan}
jobs=${JOBS:-$(nproc)}
dirs=${TSAN_TEST_DIRS:-"server/devices server/orb COSAPI/DeviceIo/CommUtility"}

if [ ! -d "$root/build/_deps/blst/lib" ]; then
  "$root/scripts/setup-deps.sh" "$root/build/_deps/blst"
fi
# Warnings are judged by the ASan build; GCC's array-bounds analysis gives
# false alarms under -fsanitize=thread.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKO_BLST_DIR="$root/build/_deps/blst" \
  -DKO_TSAN=ON -DKO_WERROR=OFF -DKO_BUILD_BENCH=OFF >/dev/null

targets=()
for d in $dirs; do targets+=("tests/$d/all"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

tmp=$(mktemp -d "$build/tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}
failed=0
for d in $dirs; do
  (cd "$build/tests/$d" && ctest --output-on-failure -j $((2 * jobs)) --timeout 300) || failed=1
done
exit "$failed"
