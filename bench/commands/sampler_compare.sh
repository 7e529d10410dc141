#!/usr/bin/env bash
# "mix.sampler_load" of a stereo 44.1 kHz FLAC of MINUTES minutes (10 by default) into a
# 48 kHz session beside sox converting the same file to 48 kHz,
# `sox f.flac -r 48000 -t f32 /dev/null`: whole process against whole process on the same
# cold input. Each line gives wall time, CPU time, peak memory and audio seconds per wall
# second.
#   bench/commands/sampler_compare.sh <build folder> [minutes]
set -euo pipefail
. "$(dirname "$0")/../compare_lib.sh"
build=${1:?build folder}
minutes=${2:-10}
tool="$(cd "$build" && pwd)/bench/commands/sampler_tool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))


sox -R -n -r 44100 -c 2 -b 16 "$work/f.flac" synth $seconds pinknoise vol 0.05 remix 1 1v0.8

for round in 1 2 3; do
  drop_caches
  /usr/bin/time -f "%e %U %S %M" -o "$work/t1" sox "$work/f.flac" -r 48000 -t f32 /dev/null
  report "sox" $seconds "$work/t1"
  drop_caches
  /usr/bin/time -f "%e %U %S %M" -o "$work/t2" "$tool" "$work/f.flac" >/dev/null
  report "sampler" $seconds "$work/t2"
done
