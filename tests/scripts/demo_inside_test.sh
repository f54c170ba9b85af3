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
# anything (a stand-in `cmake` notes any call). So does it for a
# DEMO_TOUCH_MS beyond its bound.
#
# Given the service, the simulator and the log receiver, the demo's step then
# runs for real in a namespace of its own and is interrupted in the middle of
# the enrolment, once as a terminal's Ctrl-C does (SIGINT to its whole
# process group) and once as a relaying sudo does (SIGINT to the script
# alone). Each time it must say so in one line, exit 130 within a bound and
# leave no process, mount or temporary directory behind.
#
#   demo_inside_test.sh DEMO_SCRIPT [SERVICE FPSIM SYSLOGD]
set -uo pipefail

demo=${1:?usage: demo_inside_test.sh DEMO_SCRIPT [SERVICE FPSIM SYSLOGD]}
service_bin=${2:-} fpsim_bin=${3:-} syslogd_bin=${4:-}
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

# verdict NAME OK STATUS WHY OUTPUT: one line for a case, and on a failure
# the demo's output below it.
verdict() {
  if [ "$2" = 1 ]; then
    echo "ok   $1 (status $3)"
  else
    echo "FAIL $1: $4"
    sed 's/^/     | /' "$5"
    failures=$((failures + 1))
  fi
}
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
  verdict "$name" "$ok" "$status" "status $status, expected $want; mounts tried: ${tried:-none}" "$dir/out"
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

# A touch pace beyond the demo's bound (or no number) is refused before
# anything is tried, installed or built.
for pace in 501 fast; do
  dir=$work/touch_pace_$pace
  mkdir -p "$dir/build"
  : >"$dir/mounts"
  status=0
  env PATH="$work/bin:$PATH" KO_SHIM_LOG="$dir/mounts" BUILD_DIR="$dir/build" DEMO_TOUCH_MS=$pace timeout 60 \
    bash "$demo" >"$dir/out" 2>&1 || status=$?
  if [ "$status" = 2 ] && grep -q "DEMO_TOUCH_MS=$pace: .* 0 to 500 milliseconds" "$dir/out" && [ ! -s "$dir/mounts" ]; then
    echo "ok   touch_pace_${pace}_is_refused"
  else
    echo "FAIL touch_pace_${pace}_is_refused: status $status; calls: $(cat "$dir/mounts")"
    sed 's/^/     | /' "$dir/out"
    failures=$((failures + 1))
  fi
done

# The processes (pid and command line, one per line) whose command line
# names $1 or whose process group is $2. A process that has ended and waits
# to be reaped (state Z) is not counted: a shell forked by the demo that the
# interrupt ended together with its parent is reaped by init, not the demo.
left_behind() {
  local dir stat rest args
  for dir in /proc/[0-9]*; do
    [ "${dir#/proc/}" = $$ ] && continue
    read -r stat 2>/dev/null <"$dir/stat" || continue
    mapfile -d '' args 2>/dev/null <"$dir/cmdline" || continue
    # The fields after the command name, which may hold spaces: state,
    # parent, process group.
    read -r -a rest <<<"${stat##*) }"
    [ "${rest[0]}" = Z ] && continue
    if [[ "${args[*]}" == *"$1"* ]] || [ "${rest[2]}" = "$2" ]; then
      printf '%s %s\n' "${dir#/proc/}" "${args[*]:-$stat}"
    fi
  done
}

# interrupted NAME TARGET(group|script)
interrupted() {
  local name=$1 target=$2
  if [ ${#new_ns[@]} -eq 0 ]; then
    echo "SKIP $name: no mount namespace can be made here"
    skipped=$((skipped + 1))
    return
  fi
  if [ ! -x "$service_bin" ] || [ ! -x "$fpsim_bin" ] || [ ! -x "$syslogd_bin" ]; then
    echo "SKIP $name: the service, the simulator or the log receiver is not built"
    skipped=$((skipped + 1))
    return
  fi
  local dir=$work/$name
  # The demo's temporary directory holds the bus socket: a short path.
  local tmp
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/kd.XXXXXX")
  mkdir -p "$dir/build/src/server" "$dir/build/tests/sim"
  ln -s "$(readlink -f "$service_bin")" "$dir/build/src/server/ko210-service"
  ln -s "$(readlink -f "$fpsim_bin")" "$dir/build/tests/sim/ko_fpsim"
  ln -s "$(readlink -f "$syslogd_bin")" "$dir/build/tests/sim/ko_syslogd"
  echo "$(readlink /proc/self/ns/mnt) word1" >"$tmp/inside-marker"
  # In a session of its own, as a terminal's foreground job: its pid is its
  # process group (setsid, env and unshare exec in place), and SIGINT has its
  # default action again (a job started with & ignores it, and a shell cannot
  # trap a signal it was started ignoring).
  setsid env --default-signal=INT BUILD_DIR="$dir/build" KO210_DEMO_TMP="$tmp" KO210_DEMO_TOKEN=word1 DEMO_TOUCH_MS=60 \
    "${new_ns[@]}" bash "$demo" --inside >"$dir/out" 2>&1 </dev/null &
  local pid=$! ok=1 why='' status=0 end
  # Until the enrolment runs: its first progress signal.
  end=$((SECONDS + 90))
  until grep -q "signal enrollStatusChanged" "$dir/out" 2>/dev/null; do
    if [ $SECONDS -ge $end ] || ! kill -0 "$pid" 2>/dev/null; then
      ok=0 why="the enrolment did not start"
      break
    fi
    sleep 0.1
  done
  local before
  before=$(wc -l <"$dir/out")
  if [ "$target" = group ]; then kill -INT -- "-$pid" 2>/dev/null; else kill -INT "$pid" 2>/dev/null; fi
  end=$((SECONDS + 30))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    ok=0 why="${why:-still running 30 s after SIGINT}"
    kill -KILL -- "-$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null || status=$?
  if [ "$ok" = 1 ]; then
    local after
    after=$(tail -n +"$((before + 1))" "$dir/out" | grep -v '^   signal ' || true)
    if [ "$status" != 130 ]; then
      ok=0 why="status $status, expected 130"
    elif [ "$(printf '%s\n' "$after" | grep -c .)" != 1 ] ||
      ! printf '%s\n' "$after" | grep -q "^demo: interrupted (SIGINT): stopped .*removed $tmp; the service log stays in $dir/build/demo-service-"; then
      ok=0 why="not one line saying what was undone after SIGINT"
    elif [ -e "$tmp" ]; then
      ok=0 why="$tmp is left behind"
    elif left=$(left_behind "$tmp" "$pid") && [ -n "$left" ]; then
      ok=0 why="a process of the demo is left behind: $left"
    elif grep -q -F "$tmp" /proc/self/mountinfo; then
      ok=0 why="a mount is left behind"
    fi
  fi
  verdict "$name" "$ok" "$status" "$why" "$dir/out"
  rm -rf "$tmp"
}

interrupted interrupted_enrolment_ctrl_c group
interrupted interrupted_enrolment_sigint_to_script script

[ "$failures" = 0 ] || exit 1
[ "$skipped" = 0 ] || exit 77
exit 0
