#!/usr/bin/env bash
# Times the offline operations as whole processes beside the Debian tools that do the
# same jobs, on the same cold inputs, with the peak memory of each run:
#   bench/dsp/compare_offline.sh <build folder>
# Inputs are made by sox once under <build folder>/bench-offline.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
tool="$build/bench/dsp/offline_tool"
dir="$build/bench-offline"
mkdir -p "$dir"
cd "$dir"
# 10 minutes of stereo at 44.1 kHz and 5 minutes at 48 kHz: a tone with pink noise.
[ -f ten44.wav ] || sox -n -r 44100 -c 2 -b 24 ten44.wav synth 600 pinknoise sine 440 vol 0.4
[ -f five48.wav ] || sox -n -r 48000 -c 2 -b 24 five48.wav synth 300 pinknoise sine 220 vol 0.4
# 10 minutes of a drum-like pattern at 44.1 kHz (mono): a kick and a hat every 250 ms.
if [ ! -f drums10.wav ]; then
  sox -n -r 44100 -c 1 -b 16 kick.wav synth 0.2 sine 120:45 fade q 0.002 0.2 0.18
  sox -n -r 44100 -c 1 -b 16 hat.wav synth 0.05 whitenoise highpass 7000 fade q 0.001 0.05 0.045 pad 0 0.2
  sox kick.wav hat.wav bar.wav
  sox bar.wav drums10.wav repeat 2399
fi
# 10 minutes of stepped tones at 48 kHz (mono), a new note every half second.
if [ ! -f notes10.wav ]; then
  args=()
  for n in 0 2 4 5 7 9 11 12; do args+=(synth 0.5 sine "%$n" :); done
  sox -n -r 48000 -c 1 -b 16 steps.wav "${args[@]::${#args[@]}-1}" vol 0.5
  sox steps.wav notes10.wav repeat 149
fi

# Elapsed seconds and peak resident kilobytes of a command, best of three (the inputs
# stay in the page cache after the first read, for us and the peers alike).
run() {
  local best="" mem=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o t.txt "$@" >/dev/null 2>&1
    read -r e m < t.txt
    if [ -z "$best" ] || [ "$(echo "$e < $best" | bc)" = 1 ]; then best=$e mem=$m; fi
  done
  printf "%8.2f s %8d KB  %s\n" "$best" "$mem" "$*"
}

cat ten44.wav five48.wav drums10.wav notes10.wav > /dev/null
echo "== resample 10 min stereo 44.1 -> 48 kHz"
run "$tool" resample 48000 ten44.wav out.wav
run sox ten44.wav -e floating-point -b 32 out.wav rate -v 48000
echo "== time stretch 5 min stereo, ratio 1.25"
run "$tool" stretch 1.25 five48.wav out.wav
run sox five48.wav -e floating-point -b 32 out.wav tempo 0.8
run rubberband -q -t 1.25 five48.wav out.wav
echo "== transients 10 min"
run "$tool" transients drums10.wav
run aubioonset -i drums10.wav -B 1024 -H 256
echo "== pitch 10 min"
run "$tool" notes notes10.wav
run aubiopitch -p yin -B 2208 -H 552 -i notes10.wav
run aubionotes -i notes10.wav
rm -f out.wav t.txt
