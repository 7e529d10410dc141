#!/usr/bin/env bash
# Importing a session of 16 stereo 44.1 kHz sources of MINUTES minutes (10 by default)
# into a 48 kHz session beside sox converting the same files to 48 kHz,
# `sox f.wav -r 48000 -t f32 /dev/null` one after another, whole process against whole
# process on the same cold input, rotated and pinned to the same cores. Each line gives
# wall time, CPU time, peak memory and audio seconds per wall second.
#   bench/commands/import_compare.sh <build folder> [minutes]
set -euo pipefail
. "$(dirname "$0")/../compare_lib.sh"
build=${1:?build folder}
minutes=${2:-10}
tool="$(cd "$build" && pwd)/bench/commands/import_tool"
# $WORK keeps the files between runs.
if [ -n "${WORK:-}" ]; then work=$WORK; mkdir -p "$work"; else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
seconds=$((minutes * 60))
total=$((seconds * 16))


mkdir -p "$work/Audio Files"
for i in $(seq 1 16); do
  [ -f "$work/Audio Files/t$i.wav" ] ||
    sox -R -n -r 44100 -c 2 -b 16 "$work/Audio Files/t$i.wav" synth $seconds pinknoise vol 0.05 remix 1 1v0.8
done
(cd "$work" && "$tool" make big.json 44100 $((seconds * 44100)) 2 Audio\ Files/t{1..16}.wav)


# Rotated and pinned (compare_lib.sh's rotate), with the bare first touch of the
# import's peak memory; $BEFORE names a folder holding an earlier build's import_tool.
jobs=("sox=for f in $(printf '%q' "$work")/Audio\\ Files/*.wav; do sox \"\$f\" -r 48000 -t f32 /dev/null; done"
      "import=$tool $(printf '%q' "$work/big.json")")
[ -n "${BEFORE:-}" ] && jobs+=("before import=$BEFORE/import_tool $(printf '%q' "$work/big.json")")
rotate $total "${jobs[@]}"
touch_beside "$(cd "$build" && pwd)/bench/base/touch_tool" import
