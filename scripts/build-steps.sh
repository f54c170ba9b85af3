# Sourced by the scripts that build: build_steps BUILD_DIR [cmake --build
# arguments...] prints how many steps are left to build there (the step
# count of ninja's dry run), 0 when everything is up to date.
build_steps() {
  local build=$1 plan
  shift
  plan=$(cmake --build "$build" "$@" -- -n 2>/dev/null) || true
  awk -F'[][/]' '/^\[[0-9]+\/[0-9]+\]/ { n = $3; exit } END { print n + 0 }' <<<"$plan"
}
