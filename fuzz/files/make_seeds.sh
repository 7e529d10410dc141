#!/usr/bin/env bash
# Makes seed corpora for the import fuzzers: short audio files in the decodable formats,
# Standard MIDI Files from csvmidi, and small movies with and without sound, all made by
# Debian tools. Every seed starts with the mode byte the fuzzers read first.
#   fuzz/files/make_seeds.sh <folder>   (writes <folder>/audio, <folder>/midi, <folder>/video)
set -euo pipefail
out=${1:?folder}
mkdir -p "$out/audio" "$out/midi" "$out/video"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }
# seed <folder> <mode byte> <file>
seed() { { printf "\\x$(printf %02x "$2")"; cat "$3"; } > "$1/$(basename "$3").$2"; }

snd=(-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.05)
ff "${snd[@]}" -c:a pcm_s16le "$tmp/a.wav"; seed "$out/audio" 0 "$tmp/a.wav"; seed "$out/audio" 8 "$tmp/a.wav"
ff "${snd[@]}" -c:a pcm_s24be "$tmp/a.aiff"; seed "$out/audio" 1 "$tmp/a.aiff"
ff "${snd[@]}" -ac 3 "$tmp/a.flac"; seed "$out/audio" 2 "$tmp/a.flac"
ff "${snd[@]}" -c:a libmp3lame "$tmp/a.mp3"; seed "$out/audio" 3 "$tmp/a.mp3"
ff "${snd[@]}" -c:a libvorbis "$tmp/a.ogg"; seed "$out/audio" 4 "$tmp/a.ogg"
ff "${snd[@]}" -c:a aac "$tmp/a.m4a"; seed "$out/audio" 5 "$tmp/a.m4a"
ff "${snd[@]}" -write_bext 1 -metadata time_reference=8000 "$tmp/bwf.wav"; seed "$out/audio" 24 "$tmp/bwf.wav"

cat > "$tmp/a.csv" <<'CSV'
0, 0, Header, 1, 3, 96
1, 0, Start_track
1, 0, Tempo, 400000
1, 0, Time_signature, 3, 2, 24, 8
1, 0, End_track
2, 0, Start_track
2, 0, Title_t, "Lead"
2, 0, Note_on_c, 0, 60, 90
2, 48, Control_c, 0, 7, 100
2, 96, Note_off_c, 0, 60, 0
2, 96, End_track
3, 0, Start_track
3, 0, Note_on_c, 9, 36, 90
3, 1, Note_off_c, 9, 36, 0
3, 1, End_track
0, 0, End_of_file
CSV
csvmidi "$tmp/a.csv" "$tmp/a.mid"; seed "$out/midi" 0 "$tmp/a.mid"; seed "$out/midi" 3 "$tmp/a.mid"

pic=(-f lavfi -i testsrc2=size=32x16:rate=5)
ff "${pic[@]}" "${snd[@]}" -frames:v 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$tmp/h264.mov"; seed "$out/video" 3 "$tmp/h264.mov"
ff "${pic[@]}" "${snd[@]}" -frames:v 2 -c:v prores_ks -c:a pcm_s16le -shortest "$tmp/prores.mov"; seed "$out/video" 2 "$tmp/prores.mov"
ff "${pic[@]}" -frames:v 2 -c:v mjpeg -pix_fmt yuvj420p "$tmp/mjpeg.mp4"; seed "$out/video" 1 "$tmp/mjpeg.mp4"
seed "$out/video" 0 "$tmp/a.m4a"
