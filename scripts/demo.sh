#!/usr/bin/env bash
# The main job for a new user: builds the fingerprint service and its device
# library, then runs the service against a simulated fingerprint module.
#
# The service's method handlers are still being built: for now this script
# installs what is needed, builds everything and says what works.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/demo}

"$root/scripts/setup-deps.sh" "$root/build/_deps/blst"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKO_BLST_DIR="$root/build/_deps/blst" -DKO_BUILD_TESTS=OFF -DKO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

cat <<MSG

Built in $build:
  src/server/ko210-service      the D-Bus service (owns com.korvane.ko210; its
                                device methods still answer NOT_SUPPORTED)
  src/COSAPI/front/libCOSAPI.so the device library
Not yet available: enrolment and verification through the service. When the
method handlers land, this script starts a private bus, the simulated module
and the service, then enrols and verifies a finger end to end.
MSG
