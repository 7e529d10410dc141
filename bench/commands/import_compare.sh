#!/usr/bin/env bash
# Importing a session of 16 stereo 44.1 kHz sources of MINUTES minutes (10 by default)
# into a 48 kHz session beside sox converting the same files to 48 kHz,
# `sox f.wav -r 48000 -t f32 /dev/null` one after another, whole process against whole
# process on the same cold input. Each line gives wall time, CPU time, peak memory and
# audio seconds per wall second.
#   bench/commands/import_compare.sh <build folder> [minutes]
set -euo pipefail
. "$(dirname "$0")/../../compare_lib.sh"
build=${1:?build folder}
minutes=${2:-10}
tool="$(cd "$build" && pwd)/bench/commands/import_tool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))
total=$((seconds * 16))


mkdir -p "$work/Audio Files"
for i in $(seq 1 16); do
  sox -R -n -r 44100 -c 2 -b 16 "$work/Audio Files/t$i.wav" synth $seconds pinknoise vol 0.05 remix 1 1v0.8
done
(cd "$work" && "$tool" make big.json 44100 $((seconds * 44100)) 2 Audio\ Files/t{1..16}.wav)


drop_caches
/usr/bin/time -f "%e %U %S %M" -o "$work/t1" bash -c \
  'for f in "$1"/Audio\ Files/*.wav; do sox "$f" -r 48000 -t f32 /dev/null; done' _ "$work"
report "sox" $total "$work/t1"
drop_caches
/usr/bin/time -f "%e %U %S %M" -o "$work/t2" "$tool" "$work/big.json"
report "import" $total "$work/t2"
