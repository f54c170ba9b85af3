#!/usr/bin/env bash
# The demo's internal step (demo.sh --inside) mounts over /etc and /dev. It
# must refuse to run anywhere but in the namespace the demo's first part
# made, marked by that part. Every row runs it with `mount` and `umount`
# replaced by stand-ins that only write down their arguments and fail, so
# nothing is mounted whatever the script does; a refusal exits 2 before any
# mount is tried. The last row gives the step what the first part gives it
# and shows that it then goes on to its first mount.
#
# Then the first part on a machine where the namespace cannot be made
# (`unshare` replaced by a stand-in that fails as a kernel without user
# namespaces does): it stops with a message before installing or building
# anything (a stand-in `cmake` notes any call).
#
#   demo_inside_test.sh DEMO_SCRIPT
set -uo pipefail

demo=${1:?usage: demo_inside_test.sh DEMO_SCRIPT}
work=$(mktemp -d "${TMPDIR:-/tmp}/demo-inside.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin"
for tool in mount umount cmake; do
  cat >"$work/bin/$tool" <<SHIM
#!/bin/sh
echo "$tool \$*" >>"\$KO_SHIM_LOG"
exit 1
SHIM
  chmod +x "$work/bin/$tool"
done

# A new mount namespace for the rows that need one: a plain one as root,
# else one inside a user namespace.
new_ns=()
if unshare --mount --propagation private true 2>/dev/null; then
  new_ns=(unshare --mount --propagation private)
elif unshare --user --map-root-user --mount true 2>/dev/null; then
  new_ns=(unshare --user --map-root-user --mount)
fi

failures=0 skipped=0
# row NAME WHERE(here|new) MARKER(none|good|bad-word|absent-file) EXPECTED_STATUS
row() {
  local name=$1 where=$2 marker=$3 want=$4
  local dir=$work/$name
  mkdir -p "$dir/tmp" "$dir/build"
  : >"$dir/mounts"
  local env=(PATH="$work/bin:$PATH" KO_SHIM_LOG="$dir/mounts" BUILD_DIR="$dir/build")
  case $marker in
    good | bad-word)
      echo "$(readlink /proc/self/ns/mnt) word1" >"$dir/tmp/inside-marker"
      local word=word1
      [ "$marker" = bad-word ] && word=word2
      env+=(KO210_DEMO_TMP="$dir/tmp" KO210_DEMO_TOKEN="$word")
      ;;
    absent-file) env+=(KO210_DEMO_TMP="$dir/tmp" KO210_DEMO_TOKEN=word1) ;;
  esac
  local run=()
  if [ "$where" = new ]; then
    if [ ${#new_ns[@]} -eq 0 ]; then
      echo "SKIP $name: no mount namespace can be made here"
      skipped=$((skipped + 1))
      return
    fi
    run=("${new_ns[@]}")
  fi
  local status=0
  env "${env[@]}" timeout 30 "${run[@]}" bash "$demo" --inside >"$dir/out" 2>&1 || status=$?
  local tried
  tried=$(cat "$dir/mounts")
  local ok=1
  [ "$status" = "$want" ] || ok=0
  if [ "$want" = 2 ]; then
    grep -q "runs only in the private namespace" "$dir/out" || ok=0
    [ -z "$tried" ] || ok=0
  else
    # Accepted: the first thing it does is to mount a file system for /dev.
    case $tried in "mount "*"-t tmpfs "*) ;; *) ok=0 ;; esac
  fi
  if [ "$ok" = 1 ]; then
    echo "ok   $name (status $status)"
  else
    echo "FAIL $name: status $status, expected $want; mounts tried: ${tried:-none}"
    sed 's/^/     | /' "$dir/out"
    failures=$((failures + 1))
  fi
}

#   name                         where marker       status
row plain_command_line           here  none         2
row environment_without_marker   here  absent-file  2
row marker_in_callers_namespace  here  good         2
row new_namespace_without_marker new   none         2
row new_namespace_other_word     new   bad-word     2
row new_namespace_with_marker    new   good         1

# The first part where no namespace can be made.
cat >"$work/bin/unshare" <<'SHIM'
#!/bin/sh
echo "unshare: unshare failed: Operation not permitted" >&2
exit 1
SHIM
chmod +x "$work/bin/unshare"
dir=$work/no_namespace
mkdir -p "$dir/build"
: >"$dir/mounts"
status=0
env PATH="$work/bin:$PATH" KO_SHIM_LOG="$dir/mounts" BUILD_DIR="$dir/build" timeout 60 bash "$demo" >"$dir/out" 2>&1 ||
  status=$?
if [ "$status" = 1 ] && grep -q "cannot make the private namespace" "$dir/out" &&
  grep -q "nothing was installed or built" "$dir/out" && [ ! -s "$dir/mounts" ]; then
  echo "ok   no_namespace_stops_before_building"
else
  echo "FAIL no_namespace_stops_before_building: status $status; calls: $(cat "$dir/mounts")"
  sed 's/^/     | /' "$dir/out"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] || exit 1
[ "$skipped" = 0 ] || exit 77
exit 0
