#!/usr/bin/env bash
# scripts/check-layers.py: the source tree keeps its includes in layer order,
# and on a small tree with one upward include the check names that include,
# and only that one, and fails.
#
#   check_layers_test.sh PYTHON CHECK_SCRIPT SOURCE_ROOT
set -euo pipefail
python=$1 check=$2 root=$3

"$python" "$check" "$root"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src/COSAPI/transport" "$tmp/src/COSAPI/api" "$tmp/src/COSAPI/modules/hid"
printf '#include "DevAPI.h"\n' >"$tmp/src/COSAPI/transport/Link.cpp"        # up: transport -> api
printf '#include "Link.h"\n' >"$tmp/src/COSAPI/api/DevAPI.h"                # down: api -> transport
printf '#include "DevAPI.h"\n#include <vector>\n#include "missing.h"\n' \
  >"$tmp/src/COSAPI/modules/hid/Family.cpp"                                 # down from a subdirectory
touch "$tmp/src/COSAPI/transport/Link.h"

status=0
out=$("$python" "$check" "$tmp") || status=$?
printf '%s\n' "$out"
if [ "$status" -ne 1 ]; then
  echo "expected exit 1 for an upward include, got $status" >&2
  exit 1
fi
if ! grep -q '^COSAPI/transport/Link.cpp (COSAPI/transport) includes COSAPI/api/DevAPI.h (COSAPI/api)' <<<"$out"; then
  echo "the upward include is not named" >&2
  exit 1
fi
if [ "$(grep -c 'includes' <<<"$out")" -ne 1 ]; then
  echo "a downward include was reported" >&2
  exit 1
fi
echo "check_layers_test: passed"
