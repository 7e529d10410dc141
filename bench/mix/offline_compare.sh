#!/usr/bin/env bash
# The offline mixdown of BM_OfflineMixdown beside two peers doing the same work on the
# same machine, whole process against whole process: 64 stereo tracks of 5 minutes at
# 48 kHz, each through four equaliser bands and a compressor, then its fader, summed and
# written to a 32-bit float WAV file.
#   - ours: render_range over a session file of 64 tracks that each play one source file
#     (written by render_check session);
#   - sox: one `sox t.wav -p bass/equalizer/treble … compand … vol …` pipeline per track
#     into `sox -m`; CPU time is the whole process tree's (sox waits for its pipelines).
#   - ecasound: one chain per track (four filters, compressor, amplify, pan) summed.
# Every run reads the source cold (dropped from the page cache first, the file alone) and
# the order of the three turns from round to round. Each run prints wall time, CPU time,
# peak memory and the mix's audio seconds per CPU second; the summary sets the best CPU
# time of each beside sox's. The in-process benchmark follows.
#   bench/mix/offline_compare.sh <build folder> [rounds] [cpu list for taskset]
# (MIX_SECONDS=30 for a shorter mix, the benchmark keeping its 5 minutes; BEFORE=<another
# render_range> times an earlier build's as a fourth contestant.)
set -euo pipefail
. "$(dirname "$0")/../compare_lib.sh"
build=$(cd "${1:?build folder}" && pwd)
rounds=${2:-3}
cpus=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=${MIX_SECONDS:-300}
tracks=64
rate=48000
sox -R -n -r $rate -c 2 -b 32 -e floating-point "$work/t.wav" synth $seconds whitenoise vol 0.25
"$build/bench/mix/render_check" session "$work/mix.json" "$work/t.wav" $((seconds * rate)) $((seconds * rate))

pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
# Drops the source file's pages from the page cache, leaving every other file's alone.
evict() { python3 -c 'import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); os.fsync(fd); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "$1"; }

inputs=()
for i in $(seq 1 $tracks); do
  inputs+=("|sox $work/t.wav -p bass +3 100 0.707s equalizer 250 1q -2 equalizer 1000 1q +2 treble -3 8000 0.707s compand 0.01,0.1 6:-20,-20,0,-15 0 vol -18dB")
done
chains=()
for i in $(seq 1 $tracks); do
  chains+=(-a:$i -i:"$work/t.wav" -efh:30 -efl:16000 -efb:1000,800 -efr:250,100 -eca:69,0.5,0,1 -ea:12.6 -epp:$((20 + i / 2)))
done

run() {  # name, round
  local out="$work/$1.wav"
  rm -f "$out"
  evict "$work/t.wav"
  case $1 in
    ours) /usr/bin/time -f "%e %U %S %M" -o "$work/time.$1.$2" "${pin[@]}" "$build/tools/render_range" "$work/mix.json" "$out" ;;
    before) /usr/bin/time -f "%e %U %S %M" -o "$work/time.$1.$2" "${pin[@]}" "$BEFORE" "$work/mix.json" "$out" ;;
    sox) /usr/bin/time -f "%e %U %S %M" -o "$work/time.$1.$2" "${pin[@]}" sox -m "${inputs[@]}" -b 32 -e floating-point "$out" ;;
    ecasound) /usr/bin/time -f "%e %U %S %M" -o "$work/time.$1.$2" "${pin[@]}" ecasound -q -z:mixmode,sum "${chains[@]}" -a:all -f:f32_le,2,$rate -o:"$out" ;;
  esac
  report "$1 (round $2)" $seconds "$work/time.$1.$2"
}

order=(ours sox ecasound)
[ -n "${BEFORE:-}" ] && order+=(before)
n=${#order[@]}
for r in $(seq 1 "$rounds"); do
  for k in $(seq 0 $((n - 1))); do run "${order[$(((k + r - 1) % n))]}" "$r"; done
done

# The best CPU time of each, and the mix's audio seconds per CPU second against sox's.
best() { cat "$work/time.$1".* | awk '{c = $2 + $3; if (min == "" || c < min) { min = c; line = $0 } } END { print line }'; }
read -r _ su ss _ <<<"$(best sox)"
for name in "${order[@]}"; do
  read -r w u s m <<<"$(best "$name")"
  awk -v n="$name" -v w="$w" -v c="$(awk -v u="$u" -v s="$s" 'BEGIN{print u + s}')" -v m="$m" -v a=$seconds \
      -v sc="$(awk -v u="$su" -v s="$ss" 'BEGIN{print u + s}')" 'BEGIN {
    printf "best %-9s %8.2f s CPU %8.2f s wall %9.0f KiB peak %7.1f audio s per CPU s  %5.2fx sox per core\n",
      n, c, w, m, a / c, sc / c }'
done
# The kernel's first touch of as much fresh memory as our peak, alone: a mapping written
# once per page.
read -r _ _ _ peak <<<"$(best ours)"
/usr/bin/time -f "%e %U %S %M" -o "$work/time.touch" "${pin[@]}" python3 -c \
  'import mmap, sys; n = int(sys.argv[1]) << 10; m = mmap.mmap(-1, n); [m.__setitem__(i, 1) for i in range(0, n, 4096)]' "$peak"
read -r _ tu ts _ <"$work/time.touch"
read -r _ ou os _ <<<"$(best ours)"
awk -v k="$peak" -v s="$ts" -v u="$tu" -v c="$(awk -v u="$ou" -v s="$os" 'BEGIN{print u + s}')" 'BEGIN {
  printf "first touch of %.0f KiB: %.2f s system time (%.1f %% of our best CPU time; %.2f s user in the toucher)\n", k, s, 100 * s / c, u }'
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "load average $load"

"$build/bench/mix/bench_mix" --benchmark_filter=OfflineMixdown
