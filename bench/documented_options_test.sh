#!/usr/bin/env bash
# Every option the documents use with algo_accuracy is listed by its --help.
#
#   documented_options_test.sh <algo_accuracy> <document>...
#
# The documents' options of other programs (cmake's, algo_bench's and the
# weight trainer's) are left out.
set -euo pipefail

program=$1
shift
help=$("$program" --help)
others='^--(build|target|benchmark_[a-z_]+|pairs)$'

missing=0
for option in $(grep -ohE '(^|[^-[:alnum:]])--[a-z][a-z_-]*' "$@" | sed 's/^[^-]*//' | sort -u); do
  [[ $option =~ $others ]] && continue
  if ! grep -qE -- "$option([^a-z_-]|\$)" <<<"$help"; then
    echo "FAIL: $option is used in the documents but not listed by $program --help" >&2
    missing=1
  fi
done
exit $missing
