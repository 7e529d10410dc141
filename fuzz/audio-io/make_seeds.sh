#!/usr/bin/env bash
# Makes a small seed corpus for fuzz_audio_io_readers from Debian tools:
#   fuzz/audio-io/make_seeds.sh <folder>
set -euo pipefail
out=${1:?folder}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src="$tmp/src.wav"
ffmpeg -v error -y -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=8000:d=0.004" -c:a pcm_f32le "$src"
ff() { ffmpeg -v error -y -i "$src" "$@"; }
ff -c:a pcm_u8 "$out/u8.wav"
ff -c:a pcm_s16le "$out/s16.wav"
ff -c:a pcm_s24le "$out/s24.wav"
ff -c:a pcm_s32le "$out/s32.wav"
ff -c:a pcm_f64le "$out/f64.wav"
ff -c:a pcm_s24le -rf64 always "$out/rf64.wav"
ff -c:a pcm_s16le -write_bext 1 -metadata description=seed -metadata time_reference=9 "$out/bwf.wav"
ff -c:a adpcm_ima_wav "$out/ima.wav"
ff -c:a pcm_s16be "$out/s16.aiff"
ff -c:a pcm_s24be "$out/s24.aiff"
ff -c:a pcm_s16le "$out/sowt.aiff"
ff -c:a pcm_f32be "$out/f32.aiff"
sox "$src" -b 24 -e signed-integer "$out/sox24.wav"
sox "$src" -e floating-point -b 64 "$out/sox64.wav"
sox "$src" -e floating-point -b 32 "$out/sox32.aifc"
sox "$src" -b 8 -e signed-integer "$out/sox8.aiff"
# Written to a pipe: the sizes left at 0 (ffmpeg) or a placeholder (sox).
ffmpeg -v error -i "$src" -c:a pcm_s16be -f aiff - | cat >"$out/pipe.aiff"
sox "$src" -b 16 -e signed-integer -t aiff - | cat >"$out/soxpipe.aiff"
