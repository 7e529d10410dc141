#!/usr/bin/env bash
# Makes the benchmark inputs, then
#   - reads a 10-minute 24-bit stereo WAV to float beside sox (`-t f32 /dev/null`), each
#     also on a file of 0.1 s for the cost of starting the process, and
#     encodes it as FLAC beside `flac -l 0 -b 4096 -r 6 --no-mid-side`, whole process
#     against whole process on the same cold input, rotated and pinned to the same cores
#     (see rotate in compare_lib.sh), each with the bare first touch of its peak memory;
#     checks that flac accepts our FLAC and decodes it to the source's samples;
#   - times ffmpeg decoding the lossy and ALAC files, then runs our benchmark.
# $BEFORE names a folder holding an earlier build's audio_tool to run beside them;
# $PEERS_ONLY=1 stops after the whole-process comparisons.
#   bench/audio-io/decode/compare.sh <build folder>
set -euo pipefail
. "$(dirname "$0")/../../compare_lib.sh"
build=$(cd "${1:?build folder}" && pwd)
tool="$build/bench/audio-io/audio_tool"
touch_tool="$build/bench/base/touch_tool"
dir="$build/bench-audio"
mkdir -p "$dir"
cd "$dir"
# 10 minutes of 24-bit stereo: pink noise in one channel, a tone with noise in the other.
[ -f src10.wav ] || sox -n -r 44100 -b 24 -c 2 src10.wav synth 600 pinknoise sine 440 vol 0.4

# The same on a tenth of a second: what starting each process costs on a cold cache
# (ours loads the decoding facility's libraries).
[ -f tiny.wav ] || sox -n -r 44100 -b 24 -c 2 tiny.wav synth 0.1 sine 440
echo "10 min of 24-bit stereo WAV read to float, streamed, ratios to sox:"
jobs=("sox -t f32=sox src10.wav -t f32 /dev/null" "ours stream=$tool stream src10.wav"
      "sox, 0.1 s=sox tiny.wav -t f32 /dev/null" "ours, 0.1 s=$tool stream tiny.wav")
[ -n "${BEFORE:-}" ] && jobs+=("before stream=$BEFORE/audio_tool stream src10.wav")
rotate 600 "${jobs[@]}"
touch_beside "$touch_tool" "ours stream"

echo "10 min of 24-bit stereo WAV to FLAC, ratios to flac -l 0 -b 4096 -r 6 --no-mid-side:"
jobs=("flac -l 0=flac -f -s -l 0 -b 4096 -r 6 --no-mid-side --no-padding -o ref.flac src10.wav 2>/dev/null"
      "ours flac=$tool flac src10.wav ours.flac")
[ -n "${BEFORE:-}" ] && jobs+=("before flac=$BEFORE/audio_tool flac src10.wav before.flac")
rotate 600 "${jobs[@]}"
touch_beside "$touch_tool" "ours flac"
for f in ref.flac ours.flac ${BEFORE:+before.flac}; do echo "  $(stat -c %s $f) bytes  $f"; done
flac -s -t ours.flac && echo "  flac -t accepts ours.flac"
flac -s -f -d --force-raw-format --endian=little --sign=signed -o ours.raw ours.flac
sox src10.wav -t s24 src10.raw
cmp -s ours.raw src10.raw && echo "  ours.flac decodes to the samples of src10.wav" || echo "  ours.flac DIFFERS from src10.wav"
rm -f ours.raw src10.raw

# $PEERS_ONLY=1 stops here.
[ -n "${PEERS_ONLY:-}" ] && exit 0
# An hour of 16-bit stereo, and its lossy and ALAC forms.
[ -f src60.wav ] || sox -n -r 44100 -b 16 -c 2 src60.wav synth 3600 pinknoise sine 440 vol 0.4
[ -f hour.mp3 ] || ffmpeg -v error -y -i src60.wav -c:a libmp3lame -b:a 192k hour.mp3 &
[ -f hour.m4a ] || ffmpeg -v error -y -i src60.wav -c:a aac -b:a 192k hour.m4a &
[ -f hour.ogg ] || ffmpeg -v error -y -i src60.wav -c:a libvorbis -q:a 5 hour.ogg &
[ -f hour.alac.m4a ] || ffmpeg -v error -y -i src60.wav -c:a alac hour.alac.m4a &
wait

t() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$(echo "$e - $s" | bc)"; }
for f in hour.mp3 hour.m4a hour.ogg hour.alac.m4a; do
  echo "ffmpeg -f f32le $f: $(t ffmpeg -v error -y -i "$f" -f f32le /dev/null) s"
done
ZADOZIV_BENCH_AUDIO="$dir" "$build/bench/audio-io/decode/bench_audio_io_decode"
