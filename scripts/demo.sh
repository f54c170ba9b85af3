#!/usr/bin/env bash
# The main job for a new user, in one command on a fresh Debian 12 machine:
# installs what is needed, builds the fingerprint service and the simulated
# fingerprint module, then starts a private system bus (with the service's
# shipped bus policy), the simulated module and the service in a private
# mount namespace whose /etc holds a demo configuration, and walks through
# the service's methods:
#
#   scripts/demo.sh            a match-on-card module on an emulated USB bus
#   scripts/demo.sh --serial   the serial match-on-card module behind an
#                              emulated serial port (/dev/ttyUSB0, 115200
#                              bit/s, configuration "uart_moc")
#   scripts/demo.sh --moh      a match-on-host module on the emulated USB bus:
#                              it only captures images; the service enrols
#                              and matches them with its in-process algorithm
#
#   openDevice, enroll "demo-user" "right-index" (the simulated touches and
#   their progress signals shown as they arrive), listfingers, verify (the
#   enrolled finger, then another one), renamefingerName,
#   deleteFingerByName, stopService
#
# Every call and every signal is printed. Everything the script starts is
# stopped again, and nothing outside the build directory and a temporary
# directory is changed: the service's /etc is an overlay, and its /dev a
# small file system of its own holding the few device nodes the programs
# use (bound from the real ones) and /dev/log, the socket of a small log
# receiver (ko_syslogd) that keeps the service's log lines in a file of its
# own for each run, $BUILD_DIR/demo-service-*.log, as a log daemon would; the
# demo says where, and shows the last lines when a step fails.
#
# As root it runs as is; as another user it runs the demo part in a user
# namespace (unshare --user --map-root-user --mount). Before installing or
# building anything it checks that it can make that namespace and its
# mounts, and stops with a message when it cannot. The first run builds the
# project (about 20 minutes of processor time; the build shows its
# progress), later runs reuse the build. Exits 0 when every step gave the
# expected answer. Interrupted (Ctrl-C, SIGINT), it stops and removes what it
# started, says so in one line and exits 130 (SIGTERM: 143).
#
# Environment: BUILD_DIR (default build/demo), JOBS (build jobs, default: all
# cores), DEMO_TOUCH_MS (how long each simulated touch takes: the module holds
# back each answer that takes a touch this many milliseconds, 0 to 500,
# default 40; its other answers, the connection's handshake among them, come
# at once; the library waits 0.8 s for a serial module's answer to a poll,
# hence the bound).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/demo}
touch_ms=${DEMO_TOUCH_MS:-40}
touch_ms_max=500

link=usb inside=0
for arg in "$@"; do
  case $arg in
    --serial) link=serial ;;
    --moh) link=moh ;;
    --inside) inside=1 ;;
    -h | --help)
      echo "usage: $0 [--serial | --moh]"
      echo "  builds the service and a simulated fingerprint module, then enrols and verifies a finger through the"
      echo "  service on a private bus (--serial: a serial match-on-card module; --moh: a match-on-host module)."
      echo "  Environment: BUILD_DIR (default build/demo), JOBS (build jobs, default: all cores),"
      echo "  DEMO_TOUCH_MS (how long each simulated touch takes, in milliseconds: 0 to $touch_ms_max, default 40;"
      echo "  only the touches are slowed, the module answers everything else at once)."
      exit 0
      ;;
    *)
      echo "usage: $0 [--serial | --moh]" >&2
      exit 2
      ;;
  esac
done
if ! [[ $touch_ms =~ ^[0-9]{1,4}$ ]] || [ $((10#$touch_ms)) -gt $touch_ms_max ]; then
  echo "demo: DEMO_TOUCH_MS=$touch_ms: give how long each touch takes, 0 to $touch_ms_max milliseconds" >&2
  echo "      (the library waits 0.8 s for a serial module's answer to a poll)" >&2
  exit 2
fi
touch_ms=$((10#$touch_ms))
link_arg=()
[ "$link" = usb ] || link_arg=("--$link")

# The namespace of the demo part: a private mount namespace, inside a user
# namespace whose root is the caller when the caller is not root.
if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare --mount --propagation private)
else
  namespace=(unshare --user --map-root-user --mount --propagation private)
fi
mount_ns() { readlink /proc/self/ns/mnt; }

if [ "$inside" = 0 ]; then
  # --- Before anything is installed or built: can this user make the
  # namespace and the mounts of the demo? Tried on scratch directories in a
  # throwaway namespace.
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/ko210-demo.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  # Interrupted while it installs or builds: what was built stays for the
  # next run; nothing else was started.
  trap 'trap "" INT TERM; echo "demo: interrupted before the demo started; removed $tmp (the build keeps what it made)" >&2; exit 130' INT
  trap 'trap "" INT TERM; exit 143' TERM
  probe=$tmp/probe
  mkdir -p "$probe/dev" "$probe/moved" "$probe/etc" "$probe/upper" "$probe/work"
  if ! why=$("${namespace[@]}" sh -c '
      p=$1
      mount -n -t tmpfs -o mode=755,size=1m ko210-demo-probe "$p/dev" || exit 1
      : >"$p/dev/null" && mount -n --bind /dev/null "$p/dev/null" || exit 1
      mkdir "$p/dev/pts" && mount -n -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$p/dev/pts" || exit 1
      mount -n --move "$p/dev" "$p/moved" || exit 1
      mount -n -t overlay overlay -o "lowerdir=/etc,upperdir=$p/upper,workdir=$p/work" "$p/etc" || exit 1
    ' sh "$probe" 2>&1); then
    {
      echo "demo: cannot make the private namespace the demo runs in (${namespace[*]}):"
      printf '  %s\n' "${why:-no namespace}"
      if [ "$(id -u)" -ne 0 ]; then
        echo "demo: run it as root (sudo $0 ${link_arg[*]}), or on a kernel that lets users make user"
        echo "      namespaces with tmpfs, devpts and overlay mounts in them (Debian 12's does unless"
        echo "      kernel.unprivileged_userns_clone is 0)."
      else
        echo "demo: root needs unshare(1) and mount namespaces (a container may forbid them)."
      fi
      echo "demo: nothing was installed or built."
    } >&2
    exit 1
  fi
  rm -rf "$probe"

  # Two demos started at once build one after the other; each runs on its own.
  mkdir -p "$build"
  exec 9>"$build/.demo-build.lock"
  if ! flock -n 9; then
    echo "demo: another demo is building into $build; waiting for it"
    flock 9
  fi
  echo "demo: checking the Debian packages and blst (a first run installs them: a few minutes)"
  "$root/scripts/setup-deps.sh" "$root/build/_deps/blst"
  echo "demo: configuring $build"
  # Compilations of another checkout of the project are reused (ccache).
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKO_BLST_DIR="$root/build/_deps/blst" -DKO_BUILD_TESTS=ON -DKO_BUILD_BENCH=OFF >/dev/null
  jobs=${JOBS:-$(nproc)}
  targets=(--target ko210-service ko_fpsim ko_syslogd)
  . "$root/scripts/build-steps.sh"
  steps=$(build_steps "$build" "${targets[@]}")
  history=$(build_history "$build")
  if [ "$steps" = unknown ]; then
    echo "demo: building the service and the simulated module, $jobs at a time (ninja could not say how many"
    echo "      steps are left; the build shows its progress)"
  elif [ "$steps" = 0 ]; then
    echo "demo: the service and the simulated module are built"
  elif [ "$history" = finished ]; then
    echo "demo: rebuilding what changed: $steps steps, $jobs at a time"
  elif [ "$history" = begun ]; then
    echo "demo: resuming the build: $steps steps left, $jobs at a time (JOBS=N sets how many)"
  else
    echo "demo: building the service and the simulated module: $steps steps, $jobs at a time (some 20 minutes"
    echo "      of processor time unless ccache kept them from an earlier build: a few minutes on an idle"
    echo "      8-core machine, much longer on a small or busy one; JOBS=N sets how many at a time; later"
    echo "      runs reuse the build)"
  fi
  [ "$steps" = 0 ] || cmake --build "$build" "${targets[@]}" -j "$jobs"
  build_finished "$build"
  exec 9>&-

  # The marker by which the demo part knows it runs in the namespace made
  # here: this namespace's name and a random word, in a file of the
  # temporary directory, the same word in the environment.
  token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  echo "$(mount_ns) $token" >"$tmp/inside-marker"
  export KO210_DEMO_TMP=$tmp KO210_DEMO_TOKEN=$token
  trap - EXIT INT TERM
  exec "${namespace[@]}" "$0" --inside "${link_arg[@]}"
fi

# ---------------------------------------------------------------------------
# The demo itself, in the private mount namespace (as root or mapped root).

# Only in the namespace that the first part made: it mounts over /etc and
# /dev, which outside that namespace would be the machine's own.
refuse() {
  echo "demo: --inside is the demo's own step and runs only in the private namespace that" >&2
  echo "      $0 makes ($*); run $0 [--serial | --moh]" >&2
  exit 2
}
tmp=${KO210_DEMO_TMP:-}
marker=$tmp/inside-marker
[ -n "$tmp" ] && [ -n "${KO210_DEMO_TOKEN:-}" ] || refuse "no marker"
[ -f "$marker" ] && [ ! -L "$marker" ] && [ -O "$marker" ] || refuse "no marker"
read -r outer_ns word <"$marker" || refuse "no marker"
[ "$word" = "$KO210_DEMO_TOKEN" ] || refuse "another marker"
here_ns=$(mount_ns)
[ "$here_ns" != "$outer_ns" ] || refuse "still in the mount namespace of the caller"
if first_ns=$(readlink /proc/1/ns/mnt 2>/dev/null); then
  [ "$here_ns" != "$first_ns" ] || refuse "in the machine's mount namespace"
fi
rm -f "$marker"
unset KO210_DEMO_TMP KO210_DEMO_TOKEN

service=$build/src/server/ko210-service
fpsim=$build/tests/sim/ko_fpsim
syslogd=$build/tests/sim/ko_syslogd
policy=$root/src/server/data/com.korvane.ko210.conf
name=com.korvane.ko210
path=/com/korvane/ko210
iface=com.korvane.ko210.fprint
# Public key (X||Y) of the simulated module's default signing key.
module_key=2d759a40bd1d81e126132cbd4f290cfe86096d34946cb5df6f1b2f2e30b9e386616a0f34c59eabc41cf253f1fda6590f2efcbae5122971ef106f09ff1dbfabc0

bus_pid='' sim_pid='' monitor_pid='' printer_pid='' syslog_pid='' service_log='' interrupted=''
# Every mount and unmount here is made with -n: the mount table of user
# space (/run/mount/utab) is the machine's, and the mounts of a private
# namespace have no place in it (as a user, writing it is refused).
# What this run mounted, in order, each "-:TARGET" or, with what was mounted
# under it, "R:TARGET"; the clean-up unmounts these and nothing else.
mounted=()
mount_here() {
  mount -n "$@" || return 1
  mounted+=("-:${*: -1}")
}
# Stops a process started here: SIGTERM, then SIGKILL if it is still there
# after 3 seconds.
stop_pid() {
  local pid=$1 end=$((SECONDS + 3))
  kill "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null; do
    if [ $SECONDS -ge $end ]; then
      kill -KILL "$pid" 2>/dev/null
      break
    fi
    sleep 0.05
  done
  wait "$pid" 2>/dev/null
}
# "a", "a and b", "a, b and c".
join_words() {
  local out='' i
  for ((i = 1; i <= $#; i++)); do
    if [ "$i" -gt 1 ]; then
      if [ "$i" = $# ]; then out+=' and '; else out+=', '; fi
    fi
    out+=${!i}
  done
  printf '%s' "$out"
}
cleanup() {
  set +e
  local undone=() names=() i
  [ -z "$sim_pid" ] || names+=("the simulated module with the service")
  [ -z "$bus_pid" ] || names+=("the private bus")
  [ -z "$monitor_pid" ] || names+=("the signal monitor")
  [ -z "$syslog_pid" ] || names+=("the log receiver")
  for pid in $monitor_pid $printer_pid $sim_pid $bus_pid $syslog_pid; do stop_pid "$pid"; done
  [ ${#names[@]} = 0 ] || undone+=("stopped $(join_words "${names[@]}")")
  names=()
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    case ${mounted[i]} in
      R:*) umount -n -R -l "${mounted[i]#R:}" 2>/dev/null ;;
      *) umount -n -l "${mounted[i]#-:}" 2>/dev/null ;;
    esac
    if [ "${mounted[i]#?:}" = /etc ]; then names+=(/etc); else names+=(/dev); fi
  done
  [ ${#names[@]} = 0 ] || undone+=("unmounted the demo's $(join_words "${names[@]}")")
  # What was mounted under the temporary directory is detached by now; the
  # removal stays on its own file system all the same.
  rm -rf --one-file-system "$tmp"
  undone+=("removed $tmp")
  if [ -n "$interrupted" ]; then
    local line
    line=$(printf '%s; ' "${undone[@]}")
    printf 'demo: interrupted (%s): %s%s\n' "$interrupted" "${line%; }" \
      "${service_log:+; the service log stays in $service_log}" >&2
  fi
}
# A signal stops the demo: cleanup (the EXIT trap) then says what it undid,
# once, and the status is that of the signal. The steps never wait long on a
# command of their own, so the trap runs at once.
on_signal() {
  trap '' INT TERM
  interrupted=$1
  exit "$2"
}
trap cleanup EXIT
trap 'on_signal SIGINT 130' INT
trap 'on_signal SIGTERM 143' TERM

# This run's own service log, kept after the demo.
service_log=$(mktemp "$build/demo-service-$(date +%Y%m%d-%H%M%S)-XXXX.log")

say() { printf '\n== %s\n' "$*"; }
fail() {
  printf 'demo: FAILED: %s\n' "$*" >&2
  [ -f "$tmp/service.out" ] && sed 's/^/  service: /' "$tmp/service.out" >&2
  if [ -n "$service_log" ] && [ -s "$service_log" ]; then
    printf 'demo: the last lines of the service log %s:\n' "$service_log" >&2
    tail -n 25 "$service_log" | sed 's/^/  log: /' >&2
  fi
  exit 1
}

# A deadline-bounded wait: until CMD succeeds, at most $1 seconds.
wait_until() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
}

# --- /dev: a small file system of its own with the nodes the programs here
# use, bound from the real ones, the terminal links, a pseudo-terminal
# instance of its own (the emulated serial port is one), and /dev/log, the
# log receiver's socket. Built aside, then moved over /dev.
dev=$tmp/dev
mkdir -p "$dev"
mount_here -t tmpfs -o mode=755,size=1m ko210-demo-dev "$dev" || fail "cannot mount a file system for /dev"
mounted[${#mounted[@]} - 1]="R:$dev"
for node in null zero full random urandom tty; do
  [ -c "/dev/$node" ] || continue
  : >"$dev/$node"
  mount -n --bind "/dev/$node" "$dev/$node" || fail "cannot bind /dev/$node"
done
ln -s /proc/self/fd "$dev/fd"
ln -s fd/0 "$dev/stdin"
ln -s fd/1 "$dev/stdout"
ln -s fd/2 "$dev/stderr"
mkdir "$dev/pts" "$dev/shm"
mount -n -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$dev/pts" || fail "cannot mount /dev/pts"
ln -s pts/ptmx "$dev/ptmx"
mount -n -t tmpfs -o mode=1777,size=16m ko210-demo-shm "$dev/shm" || fail "cannot mount /dev/shm"
"$syslogd" "$dev/log" "$service_log" &
syslog_pid=$!
wait_until 10 test -S "$dev/log" || fail "the log receiver did not start"
mount -n --move "$dev" /dev || fail "cannot put the demo's /dev in place"
mounted[${#mounted[@]} - 1]="R:/dev"
say "service log: $service_log (what the service sends to /dev/log; kept after the demo)"

# --- The private system bus: deny by default, the shipped policy included.
mkdir -p "$tmp/policy"
cp "$policy" "$tmp/policy/"
cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir=$tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
  <includedir>$tmp/policy</includedir>
</busconfig>
CONF
dbus-daemon --config-file="$tmp/bus.conf" --nofork --print-address=3 3>"$tmp/address" 2>"$tmp/bus.err" &
bus_pid=$!
wait_until 10 test -s "$tmp/address" || fail "the bus did not start: $(cat "$tmp/bus.err")"
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$tmp/address")
export DBUS_SYSTEM_BUS_ADDRESS
say "private system bus at $DBUS_SYSTEM_BUS_ADDRESS (pid $bus_pid)"

# --- /etc for the service: an overlay holding the demo configuration.
mkdir -p "$tmp/etc/korvane/ko210" "$tmp/work"
case $link in
  serial) hardware='"hw_type": "uart_moc",' paths='"/dev/ttyUSB0"' ;;
  # Device type 173: a match-on-host module of the VU520 set-up (64 x 80
  # images brought to 57 x 46, 16 touches per enrolment).
  moh) hardware='"hw_type": "usb",
  "usb_support_types": [173],' paths='' ;;
  *) hardware='"hw_type": "usb",
  "usb_support_types": [56],' paths='' ;;
esac
cat >"$tmp/etc/korvane/ko210/com.korvane.ko210.devconf" <<CONF
{
  $hardware
  "support_pids": [513],
  "uart_baudrate": 115200,
  "uart_paths": [$paths],
  "device_verify_pubkey": "$module_key",
  "module_pubkey": "$module_key"
}
CONF
mount_here -t overlay overlay -o "lowerdir=/etc,upperdir=$tmp/etc,workdir=$tmp/work" /etc ||
  fail "cannot mount the /etc overlay"
say "configuration /etc/korvane/ko210/com.korvane.ko210.devconf (an overlay; the real /etc is untouched)"
sed 's/^/   /' /etc/korvane/ko210/com.korvane.ko210.devconf

# --- The simulated module and the service under it.
sim_conf=$tmp/sim.conf
touches() {
  {
    if [ "$link" = moh ]; then
      # print:K hands out the next impression of synthetic finger K.
      echo "usb.pid = 1055"
      echo "module.kind = moh"
      echo "moh.print_period = 70"
    else
      echo "usb.pid = 0F09"
      echo "info.enroll_count = 16"
    fi
    # Only the answers that take a touch wait: the handshake comes at once.
    echo "touch.delay_ms = $touch_ms"
    [ -n "$1" ] && echo "touch.script = $1"
  } >"$sim_conf.new"
  mv "$sim_conf.new" "$sim_conf"
  [ -z "$sim_pid" ] || kill -USR1 "$sim_pid"
}
touches ""
sim_link=() where="on an emulated USB bus"
case $link in
  serial) sim_link=(--serial ttyUSB0) where="behind the emulated serial port /dev/ttyUSB0" ;;
  moh) where="on an emulated USB bus (match-on-host: it only captures images)" ;;
esac
ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0} \
  "$fpsim" --config "$sim_conf" "${sim_link[@]}" -- "$service" >"$tmp/service.out" 2>&1 &
sim_pid=$!
owned() {
  gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$name" 2>/dev/null | grep -q true
}
wait_until 20 owned || fail "the service did not take its name"
say "service $service owns $name; simulated module $where (simulator pid $sim_pid)"

# --- Signals, printed as they arrive: gdbus monitor writes into a fifo that
# the printer reads; the printer ends when the monitor does, and the clean-up
# waits for both, so no signal line comes after the demo's last words.
mkfifo "$tmp/monitor"
while IFS= read -r line; do
  case $line in
    *"$iface".*\(*)
      sig=${line#*"$iface".}
      printf -v sig '   signal %s %s\n' "${sig%% *}" "${sig#* }"
      printf '%s' "$sig"
      printf '%s' "$sig" >>"$tmp/signals"
      ;;
  esac
done <"$tmp/monitor" &
printer_pid=$!
gdbus monitor --system --dest "$name" 2>/dev/null >"$tmp/monitor" &
monitor_pid=$!
sleep 0.5

# call METHOD [--] ARGS...: calls the method and prints it with the arguments
# it gets (a "--" only ends gdbus's options, so that a -1 is an argument).
call() {
  local method=$1 shown=() arg
  shift
  for arg in "$@"; do [ "$arg" = -- ] || shown+=("$arg"); done
  printf '\n-> %s %s\n' "$method" "${shown[*]}"
  local out
  if ! out=$(gdbus call --system --dest "$name" --object-path "$path" --method "$iface.$method" "$@" 2>&1); then
    printf '<- error: %s\n' "$out"
    return 1
  fi
  printf '<- %s\n' "$out"
  last_reply=$out
}

# Waits up to 60 s (the match-on-host enrolment: 120 s) for the final signal
# `$1` after line $2 of the signal log (enrolment: any code but the progress
# and notice codes 2 and 3; verification: any code but the notice code 3)
# and sets `code` to its code, or "none". (In this shell, not in a command
# substitution, so that a signal's trap runs within one step of the loop.)
final_code() {
  local signal=$1 from=$2 notices=', (2|3), ' limit=60
  [ "$signal" = verifyStatusChanged ] && notices=', 3, '
  [ "$link" = moh ] && limit=120
  local end=$((SECONDS + limit)) line
  code=none
  while [ $SECONDS -lt $end ]; do
    line=$(tail -n +"$((from + 1))" "$tmp/signals" 2>/dev/null | grep "signal $signal " |
      grep -v -E "$notices" | head -n 1 || true)
    if [ -n "$line" ]; then
      code=$(echo "$line" | sed -E "s/.*', (-?[0-9]+), '.*/\1/")
      return 0
    fi
    sleep 0.05
  done
}
signal_count() { [ -f "$tmp/signals" ] && wc -l <"$tmp/signals" || echo 0; }

say "open the device (the service finds, connects and authenticates the module)"
call openDevice 0 || fail "openDevice"

if [ "$link" = moh ]; then
  say "enrol: impressions of synthetic finger 1 until the algorithm has 16 good ones; in the blank image among them it finds no finger (no signal: the service waits for the next touch)"
  touches "none print:1*3 blank print:1*45"
else
  # The sensor first answers that no finger is on it, which the service
  # waits out without a signal.
  say "enrol: 16 good touches, with a bad and a partial one among them (each of those two: a signal with code 3)"
  touches "none good*3 bad good*5 partial good*8"
fi
from=$(signal_count)
call enroll demo-user right-index || fail "enroll"
final_code enrollStatusChanged "$from"
[ "$code" = 0 ] || fail "enrolment ended with code $code"
echo "   enrolled; the record is /etc/korvane/ko210/storage/demo-user/0 inside the namespace"
if [ "$link" = moh ]; then
  templates=$(find "$tmp/etc/kofingers" -maxdepth 1 -type f -printf "%f " 2>/dev/null)
  [ -n "$templates" ] || fail "no template record in /etc/kofingers"
  echo "   the algorithm's template: /etc/kofingers/$templates(its decision data in /etc/kofingeralg)"
fi

say "list the user's fingers"
call listfingers demo-user || fail "listfingers"
[ "$last_reply" = "(['right-index'],)" ] || fail "unexpected list $last_reply"

if [ "$link" = moh ]; then
  # The module reports the finger lifted before it shows a new impression.
  say "verify with another impression of the enrolled finger (signal code 0: a match)"
  touches "none print:1"
else
  say "verify with the enrolled finger (signal code 0: a match)"
  touches "finger:0"
fi
from=$(signal_count)
call verify demo-user -- -1 || fail "verify"
final_code verifyStatusChanged "$from"
[ "$code" = 0 ] || fail "verification of the enrolled finger ended with code $code"

if [ "$link" = moh ]; then
  say "verify with another finger (signal code 1: no match)"
  touches "none print:2"
else
  say "verify with a finger enrolled nowhere (no match)"
  touches "unknown"
fi
from=$(signal_count)
call verify demo-user -- -1 || fail "verify"
final_code verifyStatusChanged "$from"
[ "$code" != 0 ] && [ "$code" != none ] || fail "verification of an unknown finger ended with code $code"

say "rename the finger"
call renamefingerName demo-user right-index left-index || fail "renamefingerName"
call listfingers demo-user || fail "listfingers"
[ "$last_reply" = "(['left-index'],)" ] || fail "unexpected list $last_reply"

say "delete it"
call deleteFingerByName demo-user left-index || fail "deleteFingerByName"
call listfingers demo-user || fail "listfingers"
[ "$last_reply" = "(@as [],)" ] || fail "unexpected list $last_reply"

say "stop the service"
call stopService || fail "stopService"
status=0
wait "$sim_pid" || status=$?
sim_pid=''
[ "$status" = 0 ] || fail "the service ended with status $status"
echo "   the service ended with status 0"

say "demo finished: every step answered as expected"
