# Sourced by the scripts that build: build_steps BUILD_DIR [cmake --build
# arguments...] prints how many steps are left to build there (the step
# count of ninja's dry run), 0 when everything is up to date, and "unknown"
# when the dry run fails (a target ninja does not know, a broken build
# directory): the caller then builds, and the build says what is wrong.
build_steps() {
  local build=$1 plan
  shift
  if ! plan=$(cmake --build "$build" "$@" -- -n 2>/dev/null); then
    echo unknown
    return 0
  fi
  awk -F'[][/]' '/^\[[0-9]+\/[0-9]+\]/ { n = $3; exit } END { print n + 0 }' <<<"$plan"
}

# build_history BUILD_DIR prints what was built there before: "finished"
# once a build finished (build_finished BUILD_DIR marks it), "begun" when
# ninja built something there but no build finished (a first build that was
# interrupted or failed), "new" when nothing was built yet.
build_history() {
  if [ -e "$1/.ko-build-finished" ]; then
    echo finished
  elif [ -e "$1/.ninja_log" ]; then
    echo begun
  else
    echo new
  fi
}
build_finished() {
  : >"$1/.ko-build-finished"
}
