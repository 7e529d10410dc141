#!/usr/bin/env bash
# Makes a seed corpus for fuzz_audio_io_preflight: MPEG-4, CAF, FLAC and WAV files with
# tags and pictures from ffmpeg and flac, each behind the byte that chooses its check.
#   fuzz/audio-io/make_preflight_seeds.sh <folder>
set -euo pipefail
out=${1:?folder}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.05" -c:a pcm_s16le "$tmp/a.wav"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=8x8 -frames:v 1 "$tmp/cover.png"
meta=(-metadata title=Seed -metadata artist=Fuzz -metadata comment=tagged)
ff() { ffmpeg -nostdin -v error -y -i "$tmp/a.wav" "$@"; }
ff -c:a aac "${meta[@]}" "$tmp/aac.m4a"
ff -c:a alac "$tmp/alac.m4a"
ff -c:a pcm_s16le "${meta[@]}" -f caf "$tmp/pcm.caf"
ff -c:a alac -f caf "$tmp/alac.caf"
ff -c:a pcm_s24le "${meta[@]}" "$tmp/info.wav"
flac -s -f --picture="$tmp/cover.png" -T TITLE=Seed -o "$tmp/picture.flac" "$tmp/a.wav"
flac -s -f -o "$tmp/plain.flac" "$tmp/a.wav"
put() { { printf "\\x$1"; cat "$2"; } >"$out/$(basename "$2")"; }
put 00 "$tmp/aac.m4a"
put 00 "$tmp/alac.m4a"
put 01 "$tmp/pcm.caf"
put 01 "$tmp/alac.caf"
put 02 "$tmp/picture.flac"
put 02 "$tmp/plain.flac"
put 03 "$tmp/info.wav"
