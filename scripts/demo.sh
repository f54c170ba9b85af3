#!/usr/bin/env bash
# The main job for a new user, in one command on a fresh Debian 12 machine:
# installs what is needed, builds the fingerprint service and the simulated
# fingerprint module, then starts a private system bus (with the service's
# shipped bus policy), the simulated module on an emulated USB bus and the
# service in a private mount namespace whose /etc holds a demo configuration,
# and walks through the service's methods:
#
#   scripts/demo.sh            the module on an emulated USB bus
#   scripts/demo.sh --serial   the serial match-on-card module behind an
#                              emulated serial port (/dev/ttyUSB0, 115200
#                              bit/s, configuration "uart_moc")
#
#   openDevice, enroll "demo-user" "right-index" (the simulated touches and
#   their progress signals shown as they arrive), listfingers, verify (the
#   enrolled finger, then an unknown one), renamefingerName,
#   deleteFingerByName, stopService
#
# Every call and every signal is printed. Everything the script starts is
# stopped again, and nothing outside the build directory and a temporary
# directory is changed: the service's /etc is an overlay, and so is its /dev,
# whose /dev/log is the socket of a small log receiver (ko_syslogd) that
# keeps the service's log lines in $BUILD_DIR/demo-service.log, as a log
# daemon would; the demo says where, and shows the last lines when a step
# fails.
#
# As root it runs as is; as another user it runs the demo part in a user
# namespace (unshare --user --map-root-user --mount) when the kernel allows
# it. Exits 0 when every step gave the expected answer.
#
# Environment: BUILD_DIR (default build/demo), JOBS (build jobs, default: all
# cores), DEMO_TOUCH_MS (pace of the simulated sensor, milliseconds per
# answer; default 40).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/demo}

link=usb inside=0
for arg in "$@"; do
  case $arg in
    --serial) link=serial ;;
    --inside) inside=1 ;;
    *)
      echo "usage: $0 [--serial]" >&2
      exit 2
      ;;
  esac
done
link_arg=()
[ "$link" = serial ] && link_arg=(--serial)

if [ "$inside" = 0 ]; then
  "$root/scripts/setup-deps.sh" "$root/build/_deps/blst"
  echo "demo: building into $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKO_BLST_DIR="$root/build/_deps/blst" -DKO_BUILD_TESTS=ON -DKO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target ko210-service ko_fpsim ko_syslogd -j "${JOBS:-$(nproc)}"
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --mount --propagation private "$0" --inside "${link_arg[@]}"
  fi
  unshare --user --map-root-user --mount true 2>/dev/null || {
    echo "demo: needs root, or a kernel that allows user namespaces (unshare --user --map-root-user)" >&2
    exit 1
  }
  exec unshare --user --map-root-user --mount "$0" --inside "${link_arg[@]}"
fi

# ---------------------------------------------------------------------------
# The demo itself, in a private mount namespace (as root or mapped root).

service=$build/src/server/ko210-service
fpsim=$build/tests/sim/ko_fpsim
syslogd=$build/tests/sim/ko_syslogd
service_log=$build/demo-service.log
policy=$root/src/server/data/com.korvane.ko210.conf
name=com.korvane.ko210
path=/com/korvane/ko210
iface=com.korvane.ko210.fprint
# Public key (X||Y) of the simulated module's default signing key.
module_key=2d759a40bd1d81e126132cbd4f290cfe86096d34946cb5df6f1b2f2e30b9e386616a0f34c59eabc41cf253f1fda6590f2efcbae5122971ef106f09ff1dbfabc0

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ko210-demo.XXXXXX")
bus_pid='' sim_pid='' monitor_pid='' syslog_pid='' dev_mounted=0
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
cleanup() {
  set +e
  for pid in $monitor_pid $sim_pid $bus_pid; do stop_pid "$pid"; done
  # The overlay of /dev holds binds of the machine's /dev/pts and /dev/shm:
  # detached before the temporary directory goes, and the removal stays on
  # its own file system all the same.
  if [ "$dev_mounted" = 1 ]; then
    umount -R -l /dev 2>/dev/null
    umount -R -l "$tmp/dev/merged" 2>/dev/null
  fi
  [ -z "$syslog_pid" ] || stop_pid "$syslog_pid"
  umount /etc 2>/dev/null
  rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

say() { printf '\n== %s\n' "$*"; }
fail() {
  printf 'demo: FAILED: %s\n' "$*" >&2
  [ -f "$tmp/service.out" ] && sed 's/^/  service: /' "$tmp/service.out" >&2
  if [ -s "$service_log" ]; then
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

# --- /dev/log: a log receiver's socket bound onto a placeholder in an
# overlay of /dev (a socket reached through an overlay is not the bound one);
# the submounts of /dev (pts, shm, ...) are bound into the overlay first.
: >"$service_log"
"$syslogd" "$tmp/log.sock" "$service_log" &
syslog_pid=$!
wait_until 10 test -S "$tmp/log.sock" || fail "the log receiver did not start"
mkdir -p "$tmp/dev/upper" "$tmp/dev/work" "$tmp/dev/merged"
: >"$tmp/dev/upper/log"
dev_mounted=1
mount -t overlay overlay -o "lowerdir=/dev,upperdir=$tmp/dev/upper,workdir=$tmp/dev/work" "$tmp/dev/merged" ||
  fail "cannot mount the /dev overlay"
for m in $(awk '$5 ~ "^/dev/[^/]+$" {print $5}' /proc/self/mountinfo | sort -u); do
  mount --rbind "$m" "$tmp/dev/merged${m#/dev}" || fail "cannot bind $m into the /dev overlay"
done
mount --bind "$tmp/log.sock" "$tmp/dev/merged/log" && mount --rbind "$tmp/dev/merged" /dev ||
  fail "cannot put the log socket at /dev/log"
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
if [ "$link" = serial ]; then
  hardware='"hw_type": "uart_moc",' paths='"/dev/ttyUSB0"'
else
  hardware='"hw_type": "usb",
  "usb_support_types": [56],' paths=''
fi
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
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$tmp/etc,workdir=$tmp/work" /etc ||
  fail "cannot mount the /etc overlay"
say "configuration /etc/korvane/ko210/com.korvane.ko210.devconf (an overlay; the real /etc is untouched)"
sed 's/^/   /' /etc/korvane/ko210/com.korvane.ko210.devconf

# --- The simulated module and the service under it.
sim_conf=$tmp/sim.conf
touches() {
  {
    echo "usb.pid = 0F09"
    echo "info.enroll_count = 16"
    echo "fault.reply_delay_ms = ${DEMO_TOUCH_MS:-40}"
    [ -n "$1" ] && echo "touch.script = $1"
  } >"$sim_conf.new"
  mv "$sim_conf.new" "$sim_conf"
  [ -z "$sim_pid" ] || kill -USR1 "$sim_pid"
}
touches ""
sim_link=() where="on an emulated USB bus"
if [ "$link" = serial ]; then
  sim_link=(--serial ttyUSB0) where="behind the emulated serial port /dev/ttyUSB0"
fi
ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0} \
  "$fpsim" --config "$sim_conf" "${sim_link[@]}" -- "$service" >"$tmp/service.out" 2>&1 &
sim_pid=$!
owned() {
  gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$name" 2>/dev/null | grep -q true
}
wait_until 20 owned || fail "the service did not take its name"
say "service $service owns $name; simulated module $where (simulator pid $sim_pid)"

# --- Signals, printed as they arrive.
# (gdbus monitor is the background process itself; the printer ends when it
# does.)
gdbus monitor --system --dest "$name" 2>/dev/null > >(
  while IFS= read -r line; do
    case $line in
      *"$iface".*\(*)
        sig=${line#*"$iface".}
        printf '   signal %s %s\n' "${sig%% *}" "${sig#* }" | tee -a "$tmp/signals"
        ;;
    esac
  done
) &
monitor_pid=$!
sleep 0.5

call() {
  local method=$1
  shift
  printf '\n-> %s %s\n' "$method" "$*"
  local out
  if ! out=$(gdbus call --system --dest "$name" --object-path "$path" --method "$iface.$method" "$@" 2>&1); then
    printf '<- error: %s\n' "$out"
    return 1
  fi
  printf '<- %s\n' "$out"
  last_reply=$out
}

# Waits up to 60 s for the final signal `$1` after line $2 of the signal log
# (enrolment: any code but the progress and notice codes 2 and 3;
# verification: any code but the notice code 3) and prints its code, or
# "none".
final_code() {
  local signal=$1 from=$2 notices=', (2|3), '
  [ "$signal" = verifyStatusChanged ] && notices=', 3, '
  local end=$((SECONDS + 60)) line
  while [ $SECONDS -lt $end ]; do
    line=$(tail -n +"$((from + 1))" "$tmp/signals" 2>/dev/null | grep "signal $signal " |
      grep -v -E "$notices" | head -n 1 || true)
    if [ -n "$line" ]; then
      echo "$line" | sed -E "s/.*', (-?[0-9]+), '.*/\1/"
      return 0
    fi
    sleep 0.05
  done
  echo none
}
signal_count() { [ -f "$tmp/signals" ] && wc -l <"$tmp/signals" || echo 0; }

say "open the device (the service finds, connects and authenticates the module)"
call openDevice 0 || fail "openDevice"

say "enrol: 16 good touches, with a miss, a bad and a partial touch among them"
touches "none good*3 bad good*5 partial good*8"
from=$(signal_count)
call enroll demo-user right-index || fail "enroll"
code=$(final_code enrollStatusChanged "$from")
[ "$code" = 0 ] || fail "enrolment ended with code $code"
echo "   enrolled; the record is /etc/korvane/ko210/storage/demo-user/0 inside the namespace"

say "list the user's fingers"
call listfingers demo-user || fail "listfingers"
[ "$last_reply" = "(['right-index'],)" ] || fail "unexpected list $last_reply"

say "verify with the enrolled finger (signal code 0: a match)"
touches "finger:0"
from=$(signal_count)
call verify demo-user -- -1 || fail "verify"
code=$(final_code verifyStatusChanged "$from")
[ "$code" = 0 ] || fail "verification of the enrolled finger ended with code $code"

say "verify with a finger enrolled nowhere (no match)"
touches "unknown"
from=$(signal_count)
call verify demo-user -- -1 || fail "verify"
code=$(final_code verifyStatusChanged "$from")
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
