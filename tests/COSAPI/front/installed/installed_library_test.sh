#!/usr/bin/env bash
# Installs the library's component into a temporary prefix, builds a C program
# against it with nothing but pkg-config, and runs it.
#
#   installed_library_test.sh <cmake> <build dir> <C compiler> <program.c> [extra C flags...]
#
# The extra flags are the sanitizer flags the library was built with, so that
# the program carries the same runtime.
set -euo pipefail

cmake=$1 build=$2 cc=$3 source=$4
shift 4

tmp=$(mktemp -d "${TMPDIR:-/tmp}/cosapi-installed.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM

"$cmake" --install "$build" --prefix "$tmp/prefix" --component cosapi >/dev/null

pc=$(find "$tmp/prefix" -name COSAPI.pc)
[ -n "$pc" ] || { echo "FAIL: no COSAPI.pc installed" >&2; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH   # nothing but the installed file

libdir=$(pkg-config --variable=libdir COSAPI)
cflags=$(pkg-config --cflags COSAPI)
libs=$(pkg-config --libs COSAPI)

# Only the C entry layer leaves the library: exactly the functions that the
# installed headers declare (after preprocessing, so that no macro counts).
exported=$(nm -D --defined-only "$libdir/libCOSAPI.so" | awk '{print $3}' | sort -u)
# shellcheck disable=SC2086  # word splitting of the flag list is wanted
declared=$(echo '#include <COSAPI.h>' | "$cc" -E $cflags -x c - |
  grep -oE '\b(COSAPI_|KO_COSAPI_|COSCommon_)[A-Za-z0-9_]*[[:space:]]*\(' | tr -d ' \t(' | sort -u)
if [ -z "$declared" ] || [ "$exported" != "$declared" ]; then
  echo "FAIL: libCOSAPI.so exports other symbols than its headers declare (< declared only, > exported only):" >&2
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  exit 1
fi

# shellcheck disable=SC2086  # word splitting of the flag lists is wanted
"$cc" -std=c11 -Wall -Wextra -Werror "$@" $cflags "$source" -o "$tmp/enum_installed" $libs -Wl,-rpath,"$libdir"
"$tmp/enum_installed"
