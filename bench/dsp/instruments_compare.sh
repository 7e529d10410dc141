#!/usr/bin/env bash
# sox's voices beside ours: sox renders 16 channels of a saw, each through its own
# two-pole low-pass, for 120 s at 48 kHz (1920 voice-seconds), and we report its CPU time
# per voice-second and its peak memory; then our instrument benchmarks run.
#   bench/dsp/instruments_compare.sh <build folder>
set -euo pipefail
build=${1:?build folder}
voices=16
seconds=120
for i in 1 2 3; do
  /usr/bin/time -f "%U %S %M" -o /tmp/zadoziv-sox-time.$$ \
    sox -V1 -n -r 48000 -c $voices -b 32 -e floating-point -t raw /dev/null synth $seconds saw 110 lowpass 2000
  read -r user sys rss < /tmp/zadoziv-sox-time.$$
  echo "sox synth saw + lowpass: $(echo "($user + $sys) * 1000000 / ($voices * $seconds)" | bc) us CPU per voice-second" \
       "($(echo "($user + $sys) * 1000000000 / ($voices * $seconds * 48000)" | bc -l | cut -c1-5) ns per voice-sample)," \
       "peak memory ${rss} KiB"
done
rm -f /tmp/zadoziv-sox-time.$$
"$build/bench/dsp/bench_dsp" --benchmark_filter='Synth|Drums|Sampler|AllThree'
