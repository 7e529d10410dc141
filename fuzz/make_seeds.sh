#!/usr/bin/env bash
# Gathers a seed folder for every fuzz target, <folder>/<target>: the files kept in the
# targets' seeds/<target> folders, those the per-target scripts make with Debian tools,
# and a few written here. The replay tests run on them; so does a fuzzing run:
#   fuzz/make_seeds.sh <folder>
#   build/fuzz/fuzz/base/fuzz_json corpus/json <folder>/json -max_total_time=300
set -euo pipefail
out=${1:?folder}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }

# Kept files: fuzz/<area>/seeds/<target>/*.
for dir in $(find "$here" -path '*/seeds/*' -type d); do
  mkdir -p "$out/$(basename "$dir")"
  cp "$dir"/* "$out/$(basename "$dir")/"
done
mkdir -p "$out/h264_decoder"
cp "$here/video/h264/seeds/missing_reference.264" "$out/h264_decoder/"

# Made by the targets' own scripts.
"$here/base/make_log_filter_seeds.sh" "$out/log_filter"
"$here/audio-io/make_seeds.sh" "$out/audio_io_readers"
"$here/audio-io/make_preflight_seeds.sh" "$out/audio_io_preflight"
"$here/commands/make_seeds.sh" "$out/commands_params"
"$here/files/make_seeds.sh" "$tmp/files"
mv "$tmp/files/audio" "$out/files_import_audio"
mv "$tmp/files/midi" "$out/files_import_midi"
mv "$tmp/files/video" "$out/files_import_video"
"$here/video/h264/make_header_seeds.sh" "$out/h264_headers"
"$here/video/h264/make_seeds.sh" "$out/h264_decoder"
"$here/video/movie/make_seeds.sh" "$out/video_movie"
"$here/video/movie/make_request_seeds.sh" "$out/video_movie_requests"
"$here/video/prores/make_seeds.sh" "$out/video_prores"
"$here/model/make_record_seeds.py" "$out/model_records" "$out/session/small.rirav"

# The decoder on whole files: the readers' WAV and AIFF files and compressed ones.
mkdir -p "$out/audio_io_decode"
cp "$out/audio_io_readers"/s16.wav "$out/audio_io_readers"/s24.aiff "$out/audio_io_readers"/ima.wav "$out/audio_io_decode/"
snd=(-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.05)
ff "${snd[@]}" "$out/audio_io_decode/a.flac"
ff "${snd[@]}" -c:a libmp3lame "$out/audio_io_decode/a.mp3"
ff "${snd[@]}" -c:a libvorbis "$out/audio_io_decode/a.ogg"
ff "${snd[@]}" -c:a aac "$out/audio_io_decode/a.m4a"
ff "${snd[@]}" -c:a pcm_s16le -f caf "$out/audio_io_decode/a.caf"
# An Ogg FLAC stream, and files cut short (their containers declare more).
ff "${snd[@]}" -c:a flac "$out/audio_io_decode/a.oga"
for f in a.flac a.mp3 a.m4a a.oga; do
  head -c $(($(stat -c %s "$out/audio_io_decode/$f") * 2 / 3)) "$out/audio_io_decode/$f" >"$out/audio_io_decode/cut-$f"
done

# Movies without the lone picture for the container reader; the import's MIDI files
# without their mode byte for the MIDI file reader.
mkdir -p "$out/isobmff" "$out/midi_read"
cp "$out/video_movie"/*.mp4 "$out/video_movie"/*.mov "$out/isobmff/"
for f in "$out/files_import_midi"/*; do tail -c +2 "$f" >"$out/midi_read/$(basename "$f")"; done

# Binary property lists as saved plug-in states hold them.
mkdir -p "$out/au_plist"
python3 - "$out/au_plist" <<'PY'
import plistlib, sys, datetime
out = sys.argv[1]
lists = {
    "state": {"manufacturer": 1096107074, "subtype": 1936880750, "type": 1635085670, "version": 65536,
              "name": "Preset", "data": b"\x00\x01\x02\xff", "0": 0.5},
    "nested": {"a": [1, -2, 3.25, True, False, "text", "\u00e9t\u00e9"], "b": {"c": [], "d": {}},
               "when": datetime.datetime(2001, 1, 1, 12, 0, 0), "big": 2**62, "nan": float("nan")},
    "array": [0, 255, 256, 65536, 2**31, -1, 1e300, b"", ""],
}
for name, value in lists.items():
    with open(f"{out}/{name}.bplist", "wb") as f:
        plistlib.dump(value, f, fmt=plistlib.FMT_BINARY)
PY

# Random bytes for the targets that take their input through a data provider.
for t in files_take_repair files_group_file files_leftovers dock_command; do
  mkdir -p "$out/$t"
  for n in 1 2 3 4; do
    python3 -c "import random,sys; r=random.Random($n*7919+len('$t')); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(64*$n)))" >"$out/$t/random$n"
  done
done
