#!/usr/bin/env bash
# Bounces beside sox doing the same work on the same cold input, whole process against
# whole process, each reading the same 16-bit WAV files from disk:
#   - a normalised (-0.1 dBFS), dithered 24-bit WAV bounce of 16 stereo tracks of
#     MINUTES minutes (10 by default) against `sox -m … -b 24 out.wav gain -n -0.1`;
#   - the same as FLAC against that sox mix piped into `flac -5`;
#   - the non-silent regions of an hour of mono with 200 short bursts against
#     `sox … silence` removing the silence into a file.
# Each line gives wall time, CPU time (the whole process tree), peak memory and audio
# seconds per wall second.
#   bench/files/bounce_compare.sh <build folder> [minutes]
set -euo pipefail
. "$(dirname "$0")/../compare_lib.sh"
build=${1:?build folder}
minutes=${2:-10}
tool="$build/bench/files/bounce_tool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))


inputs=()
for i in $(seq 1 16); do
  sox -R -n -r 48000 -c 2 -b 16 "$work/t$i.wav" synth $seconds pinknoise vol 0.05 remix 1 1v0.8
  inputs+=("$work/t$i.wav")
done
sox_inputs=()
for f in "${inputs[@]}"; do sox_inputs+=(-v 1 "$f"); done


drop_caches
/usr/bin/time -f "%e %U %S %M" -o "$work/t1" sox -m "${sox_inputs[@]}" -b 24 "$work/sox.wav" gain -n -0.1
report "sox wav" $seconds "$work/t1"
drop_caches
/usr/bin/time -f "%e %U %S %M" -o "$work/t2" "$tool" mix "$work/ours.wav" "${inputs[@]}" >/dev/null
report "ours wav" $seconds "$work/t2"

drop_caches
/usr/bin/time -f "%e %U %S %M" -o "$work/t3" bash -c \
  'sox -m "$@" -b 24 -t wav - gain -n -0.1 | flac -5 -s -f -o "'"$work"'/sox.flac" -' _ "${sox_inputs[@]}"
report "sox | flac -5" $seconds "$work/t3"
drop_caches
/usr/bin/time -f "%e %U %S %M" -o "$work/t4" "$tool" mix "$work/ours.flac" "${inputs[@]}" >/dev/null
report "ours flac" $seconds "$work/t4"
ls -l "$work/sox.flac" "$work/ours.flac" | awk '{print "  " $5 " bytes  " $9}'

# An hour of mono: silence with 200 bursts of 0.2 s of noise.
rm -f "${inputs[@]}"
sox -R -n -r 48000 -c 1 -b 16 "$work/burst.wav" synth 0.2 whitenoise vol 0.5 pad 0 17.8
sox "$work/burst.wav" "$work/hour.wav" repeat 199
drop_caches
/usr/bin/time -f "%e %U %S %M" -o "$work/t5" sox "$work/hour.wav" "$work/kept.wav" silence 1 0.1 -48d -1 0.1 -48d
report "sox silence" 3600 "$work/t5"
drop_caches
/usr/bin/time -f "%e %U %S %M" -o "$work/t6" "$tool" strip "$work/hour.wav"
report "ours strip" 3600 "$work/t6"
