#!/usr/bin/env bash
# Makes the benchmark inputs, times flac and ffmpeg on them, then runs our benchmark.
#   bench/audio-io/decode/compare.sh <build folder>
set -euo pipefail
build=${1:?build folder}
dir="$build/bench-audio"
mkdir -p "$dir"
cd "$dir"
# 10 minutes of 24-bit stereo: pink noise in one channel, a tone with noise in the other.
[ -f src10.wav ] || sox -n -r 44100 -b 24 -c 2 src10.wav synth 600 pinknoise sine 440 vol 0.4
# An hour of 16-bit stereo, and its lossy and ALAC forms.
[ -f src60.wav ] || sox -n -r 44100 -b 16 -c 2 src60.wav synth 3600 pinknoise sine 440 vol 0.4
[ -f hour.mp3 ] || ffmpeg -v error -y -i src60.wav -c:a libmp3lame -b:a 192k hour.mp3 &
[ -f hour.m4a ] || ffmpeg -v error -y -i src60.wav -c:a aac -b:a 192k hour.m4a &
[ -f hour.ogg ] || ffmpeg -v error -y -i src60.wav -c:a libvorbis -q:a 5 hour.ogg &
[ -f hour.alac.m4a ] || ffmpeg -v error -y -i src60.wav -c:a alac hour.alac.m4a &
wait

t() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$(echo "$e - $s" | bc)"; }
echo "flac -l 0 -b 4096 -r 6 --no-mid-side --no-padding (10 min, 24-bit stereo):"
for i in 1 2 3; do echo "  $(t flac -f -s -l 0 -b 4096 -r 6 --no-mid-side --no-padding -o ref.flac src10.wav) s"; done
echo "  bytes $(stat -c %s ref.flac)"
for f in hour.mp3 hour.m4a hour.ogg hour.alac.m4a; do
  echo "ffmpeg -f f32le $f: $(t ffmpeg -v error -y -i "$f" -f f32le /dev/null) s"
done
ZADOZIV_BENCH_AUDIO="$dir" "$build/bench/audio-io/decode/bench_audio_io_decode"
