#!/usr/bin/env bash
# A plain 100-track stereo mix (fader and pan only, 60 s at 48 kHz) side by side: ffmpeg
# generating 100 noise inputs, panning each and summing them with amix, against our
# engine rendering the same mix in 512-frame blocks (BM_PlainMix60s). Whole process
# against whole process, with peak memory.
#   bench/mix/compare.sh <build folder>
set -euo pipefail
build=${1:?build folder}
graph=""
inputs=""
for i in $(seq 0 99); do
  graph+="anoisesrc=d=60:r=48000:a=0.01:s=$i,pan=stereo|c0=0.5*c0|c1=0.5*c0[p$i];"
  inputs+="[p$i]"
done
graph+="${inputs}amix=inputs=100:normalize=0[out]"
echo "ffmpeg (100 generated inputs, pan, amix, 60 s):"
for i in 1 2 3; do
  /usr/bin/time -f "  %e s wall, %M KiB peak" ffmpeg -nostdin -v error -filter_complex "$graph" -map '[out]' -f null - 2>&1
done
echo "zadoziv mix engine (100 clips, fader, pan, 60 s):"
/usr/bin/time -f "  whole process %e s wall, %M KiB peak" \
  "$build/bench/mix/bench_mix" --benchmark_filter=PlainMix 2>&1 | grep -E "PlainMix|whole"
