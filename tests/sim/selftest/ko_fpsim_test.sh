#!/bin/sh
# The launcher serves a separately started program: two modules on the USB bus
# and one on a serial port with their own settings, a history file, and the
# program's exit status passed through.
set -eu
fpsim=$1 probe=$2 serialprobe=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Bytes of a wire-data file as the history writes them: "EF 01 ...".
data=$(dirname "$0")/../../data
wire() { sed 's/#.*//' "$data/$1.hex" | tr -s ' \t\n' '\n\n\n' | grep . | paste -sd' '; }
printf 'usb.pid = 0F0B\ninfo.serial = FROMFILE\n' > "$dir/a.conf"

"$fpsim" --config "$dir/a.conf" --history "$dir/history" \
         --device --set usb.pid=1010 --set usb.address=8 --set info.serial=SECOND \
         --device --serial ttyUSB0 --set info.serial=ONTHELINE \
         -- sh -c "'$probe' 3b57 0f0b FROMFILE && '$probe' 3b57 1010 SECOND && '$serialprobe' ttyUSB0 ONTHELINE"
grep -qx "dev=0 cmd=A1 frame=ok enciphered=0 answered=1 data= wire=$(wire module/a1_wrapped)" "$dir/history"
grep -q '^dev=1 cmd=A1 frame=ok' "$dir/history"
grep -qx "dev=2 cmd=A1 frame=ok enciphered=0 answered=1 data= wire=$(wire module/a1_frame)" "$dir/history"
grep -q '^dev=2 cmd=A5 frame=ok enciphered=0 answered=1 data=55 AA ' "$dir/history"

# A match-on-host module on the line: armed, one image, stopped.
"$fpsim" --serial ttyUSB0 --set module.kind=moh --set touch.script=print:1 --history "$dir/moh" \
  -- "$serialprobe" ttyUSB0 SIMFP0000000001 moh
grep -q '^dev=0 cmd=20 frame=ok enciphered=0 answered=1 data=01 ' "$dir/moh"
grep -q '^dev=0 cmd=21 frame=ok enciphered=0 answered=1 data= ' "$dir/moh"
grep -q '^dev=0 cmd=F2 frame=ok enciphered=0 answered=1 data= ' "$dir/moh"

# A serial module's fault switches apply on its line: it stays silent.
status=0
"$fpsim" --serial ttyUSB0 --set fault.no_reply=-1 --history "$dir/silent" -- "$serialprobe" ttyUSB0 SIMFP0000000001 \
  2>/dev/null || status=$?
[ "$status" = 1 ]
grep -q '^dev=0 cmd=A1 frame=ok enciphered=0 answered=0 ' "$dir/silent"

# Each load is confirmed: at start, after a reload with a new generation,
# and a reload it refuses (the module keeps the settings it had).
printf 'sim.generation = 1\n' > "$dir/r.conf"
"$fpsim" --config "$dir/r.conf" --reloaded "$dir/reloaded" -- sh -c '
  set -eu
  confirmed() {
    n=0
    until [ "$(cat "$1" 2>/dev/null)" = "$2" ]; do
      n=$((n + 1)); [ $n -lt 1000 ] || { echo "no confirmation: $2" >&2; exit 1; }
      sleep 0.01
    done
  }
  confirmed "$1" "dev=0 generation=1"
  printf "sim.generation = 2\ntouch.script = good\n" > "$2"
  kill -USR1 $PPID
  confirmed "$1" "dev=0 generation=2"
  printf "sim.generation = 3\nusb.vid = nothex\n" > "$2"
  kill -USR1 $PPID
  confirmed "$1" "dev=0 refused"
' confirm "$dir/reloaded" "$dir/r.conf" 2>/dev/null

# A failing program fails the launcher with its status.
status=0
"$fpsim" -- sh -c 'exit 7' || status=$?
[ "$status" = 7 ]
# A bad setting is refused before anything starts.
status=0
"$fpsim" --set usb.vid=nothex -- true 2>/dev/null || status=$?
[ "$status" = 2 ]
status=0
"$fpsim" --serial ../ttyS0 -- true 2>/dev/null || status=$?
[ "$status" = 2 ]
echo "ko_fpsim self-test passed"
