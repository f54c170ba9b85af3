#!/usr/bin/env bash
# Builds the tests labelled "threads" (the fingerprint device's lock protocol
# and worker threads) with ThreadSanitizer into build/tsan and runs them.
#
#   scripts/test-tsan.sh
#
# Environment: BUILD_DIR (default build/tsan), JOBS (default: all cores).
# Warnings are not errors here: GCC reports false array bounds in the
# simulator under -fsanitize=thread. The tests carry their own suppressions
# for the libraries that are not instrumented.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/tsan}
jobs=${JOBS:-$(nproc)}

"$root/scripts/setup-deps.sh" "$root/build/_deps/blst"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKO_BLST_DIR="$root/build/_deps/blst" \
  -DKO_WERROR=OFF -DKO_TSAN=ON >/dev/null
cmake --build "$build" -j "$jobs" --target finger_worker_test

tmp=$(mktemp -d "$build/tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp
cd "$build"
ctest -L threads --output-on-failure -j "$jobs" --timeout 600
