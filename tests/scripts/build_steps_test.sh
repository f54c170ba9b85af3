#!/usr/bin/env bash
# scripts/build-steps.sh on a real, tiny ninja build (one custom command, no
# compiler): the steps left before a build, 0 after it, and "unknown" when
# ninja's dry run fails (a target it does not know, a directory that is no
# build directory), so that the scripts build instead of taking the tree for
# up to date. Then what a build directory says of its past: nothing built,
# a first build begun and cut short, a build that finished, so that the demo
# tells a resumed first build from a rebuild.
#
#   build_steps_test.sh BUILD_STEPS_SCRIPT
set -uo pipefail

script=${1:?usage: build_steps_test.sh BUILD_STEPS_SCRIPT}
work=$(mktemp -d "${TMPDIR:-/tmp}/build-steps.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$script"

mkdir -p "$work/src" "$work/not-a-build"
cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(build_steps_probe NONE)
add_custom_command(OUTPUT made COMMAND ${CMAKE_COMMAND} -E touch made)
add_custom_target(probe ALL DEPENDS made)
CMAKE
if ! cmake -S "$work/src" -B "$work/build" -G Ninja >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  exit 1
fi

failures=0
# check WHAT WANTED GOT: reports whether GOT is WANTED.
check() {
  if [ "$3" = "$2" ]; then
    echo "ok   $1: $3"
  else
    echo "FAIL $1: printed '$3', expected '$2'"
    failures=$((failures + 1))
  fi
}
# expect WHAT WANTED ARGS...: build_steps ARGS... must print WANTED.
expect() {
  local what=$1 wanted=$2
  shift 2
  check "$what" "$wanted" "$(build_steps "$@")"
}

expect "before the build" 1 "$work/build"
expect "a target ninja does not know" unknown "$work/build" --target no_such_target
expect "a directory that is no build directory" unknown "$work/not-a-build"
cmake --build "$work/build" >/dev/null 2>&1 || { echo "FAIL the probe did not build"; exit 1; }
expect "after the build" 0 "$work/build"
expect "a known target, built" 0 "$work/build" --target probe

# A first build cut short: its first step done, its second failing.
mkdir -p "$work/src2"
cat >"$work/src2/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(build_history_probe NONE)
add_custom_command(OUTPUT first COMMAND ${CMAKE_COMMAND} -E touch first)
add_custom_command(OUTPUT second DEPENDS first
  COMMAND sh -c "! test -e ${CMAKE_BINARY_DIR}/cut-short" COMMAND ${CMAKE_COMMAND} -E touch second)
add_custom_target(probe ALL DEPENDS second)
CMAKE
cmake -S "$work/src2" -B "$work/build2" -G Ninja >"$work/configure2.log" 2>&1 || { cat "$work/configure2.log"; exit 1; }
# expect_history WHAT WANTED: build_history of build2 must print WANTED.
expect_history() {
  check "$1" "$2" "$(build_history "$work/build2")"
}
expect_history "configured, nothing built" new
build_steps "$work/build2" >/dev/null
expect_history "after the count of the steps" new
touch "$work/build2/cut-short"
cmake --build "$work/build2" >/dev/null 2>&1 && { echo "FAIL the cut-short build succeeded"; exit 1; }
expect_history "a first build cut short" begun
rm "$work/build2/cut-short"
cmake --build "$work/build2" >/dev/null 2>&1 || { echo "FAIL the probe did not build"; exit 1; }
build_finished "$work/build2"
expect_history "a build that finished" finished
touch "$work/build2/cut-short"
cmake --build "$work/build2" --target clean >/dev/null 2>&1
cmake --build "$work/build2" >/dev/null 2>&1
expect_history "a later build cut short" finished
exit $((failures > 0))
