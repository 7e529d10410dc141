#!/usr/bin/env bash
# The offline mixdown of BM_OfflineMixdown beside two peers doing the same work on the
# same machine: 64 stereo tracks of 5 minutes at 48 kHz, each through four equaliser
# bands and a compressor, then its fader, summed.
#   - sox: one `sox t.wav -p bass/equalizer/treble … compand … vol …` pipeline per track
#     into `sox -m`; CPU time is the whole process tree's (sox waits for its pipelines).
#   - ecasound: one chain per track (four filters, compressor, amplify, pan) summed to
#     the null output.
# Each prints wall time, CPU time, peak memory and the mix's audio seconds per CPU second.
#   bench/mix/offline_compare.sh <build folder>
set -euo pipefail
build=${1:?build folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=300
tracks=64
sox -R -n -r 48000 -c 2 -b 32 -e floating-point "$work/t.wav" synth $seconds whitenoise vol 0.25

report() {  # name, file written by /usr/bin/time: wall user sys peak
  read -r wall user sys peak <"$2"
  awk -v n="$1" -v w="$wall" -v u="$user" -v s="$sys" -v m="$peak" -v a="$seconds" 'BEGIN {
    printf "%-10s %7.2f s wall %8.2f s CPU %8.0f KiB peak  %7.1f audio s per CPU s  %6.1fx real time\n",
      n, w, u + s, m, a / (u + s), a / w }'
}

inputs=()
for i in $(seq 1 $tracks); do
  inputs+=("|sox $work/t.wav -p bass +3 100 0.707s equalizer 250 1q -2 equalizer 1000 1q +2 treble -3 8000 0.707s compand 0.01,0.1 6:-20,-20,0,-15 0 vol -18dB")
done
/usr/bin/time -f "%e %U %S %M" -o "$work/sox.time" sox -m "${inputs[@]}" -n
report sox "$work/sox.time"

chains=()
for i in $(seq 1 $tracks); do
  chains+=(-a:$i -i:"$work/t.wav" -efh:30 -efl:16000 -efb:1000,800 -efr:250,100 -eca:69,0.5,0,1 -ea:12.6 -epp:$((20 + i / 2)))
done
/usr/bin/time -f "%e %U %S %M" -o "$work/eca.time" ecasound -q -z:mixmode,sum "${chains[@]}" -a:all -o:null
report ecasound "$work/eca.time"

"$build/bench/mix/bench_mix" --benchmark_filter=OfflineMixdown
