#!/bin/sh
# ko_synthprint writes the master and the requested impressions as binary
# PGM files of the requested size, and refuses a malformed size.
set -eu
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$bin" --seed 7 --size 57x46 --out "$dir" --count 2 >"$dir/truth.txt"
for f in master.pgm impression_000.pgm impression_001.pgm; do
  test -f "$dir/$f" || { echo "missing $f"; exit 1; }
done
# Header "P5\n57 46\n255\n" (13 bytes) and 57 x 46 pixels.
test "$(head -c 13 "$dir/impression_000.pgm" | od -An -c | tr -d ' \n')" = 'P5\n5746\n255\n' ||
  { echo "bad header"; exit 1; }
test "$(wc -c <"$dir/impression_001.pgm")" -eq $((13 + 57 * 46)) || { echo "bad size"; exit 1; }
test "$(wc -c <"$dir/master.pgm")" -eq $((15 + 256 * 256)) || { echo "bad master"; exit 1; }
test "$(wc -l <"$dir/truth.txt")" -eq 2 || { echo "missing truth lines"; exit 1; }
# Same seed, same bytes.
mkdir "$dir/again"
"$bin" --seed 7 --size 57x46 --out "$dir/again" --count 1 >/dev/null
cmp -s "$dir/impression_000.pgm" "$dir/again/impression_000.pgm" || { echo "not deterministic"; exit 1; }

if "$bin" --seed 7 --size 57by46 --out "$dir" >/dev/null 2>&1; then
  echo "malformed size accepted"
  exit 1
fi
echo ok
