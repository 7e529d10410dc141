#!/usr/bin/env bash
# "file.bounce_mix" beside sox on the same cold input, whole process against whole
# process: 16 stereo 16-bit WAV files of MINUTES minutes (10 by default), mixed into a
# normalised (-0.1 dBFS) 24-bit WAV. Ours is tools/run_commands importing the 16 files
# into a new session and running file.bounce_mix through Engine::execute; the bounce
# command's own time is printed too (its "ms"). Each line gives wall time, CPU time,
# peak memory and audio seconds per wall second.
#   bench/commands/bounce_command_compare.sh <build folder> [minutes]
set -euo pipefail
. "$(dirname "$0")/../compare_lib.sh"
build=${1:?build folder}
minutes=${2:-10}
tool="$build/tools/run_commands"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))


inputs=()
: >"$work/script.jsonl"
for i in $(seq 1 16); do
  sox -R -n -r 48000 -c 2 -b 16 "$work/t$i.wav" synth $seconds pinknoise vol 0.05 remix 1 1v0.8
  inputs+=(-v 1 "$work/t$i.wav")
  printf '{"id":"file.import_audio","params":{"path":"%s"}}\n' "$work/t$i.wav" >>"$work/script.jsonl"
done
printf '{"id":"file.bounce_mix","params":{"path":"%s","normalize":true,"bit_depth":24}}\n' "$work/ours.wav" \
  >>"$work/script.jsonl"


drop_caches
/usr/bin/time -f "%e %U %S %M" -o "$work/t1" sox -m "${inputs[@]}" -b 24 "$work/sox.wav" gain -n -0.1
report "sox -m gain -n -0.1" $seconds "$work/t1"
drop_caches
/usr/bin/time -f "%e %U %S %M" -o "$work/t2" "$tool" --script "$work/script.jsonl" >"$work/out.jsonl"
report "run_commands" $seconds "$work/t2"
jq -r 'select(.id == "file.bounce_mix") | "  file.bounce_mix alone: \(.ms / 1000) s"' "$work/out.jsonl"
soxi "$work/sox.wav" "$work/ours.wav" | grep -E "Precision|Duration"
