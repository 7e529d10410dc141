#!/usr/bin/env bash
# Tries the file commands as a new user would, through tools/run_commands: creates a
# session, imports a WAV and a MIDI file, saves, reopens (the reopened session must equal
# the saved file), and bounces. Exits non-zero on the first difference.
#   tools/try_session.sh <build folder>
set -euo pipefail
build=${1:?build folder}
run="$build/tools/run_commands"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/loop.wav" synth 2 sine 220 gain -9
printf '%s\n' "0, 0, Header, 1, 2, 480" "1, 0, Start_track" "1, 0, Tempo, 500000" "1, 0, End_track" \
  "2, 0, Start_track" "2, 0, Note_on_c, 0, 64, 90" "2, 960, Note_off_c, 0, 64, 0" "2, 960, End_track" \
  "0, 0, End_of_file" | csvmidi - "$work/tune.mid"

cat >"$work/make.jsonl" <<JSON
{"id": "session.new", "params": {"name": "First Song", "sample_rate": 48000}}
{"id": "file.import_audio", "params": {"path": "$work/loop.wav"}}
{"id": "file.import_midi", "params": {"path": "$work/tune.mid", "at": {"seconds": 1}}}
{"id": "session.save_as", "params": {"path": "$work/First Song/First Song"}}
JSON
"$run" --script "$work/make.jsonl" | tee "$work/make.out" | jq -c '{id, ok}'
saved="$work/First Song/First Song.rirav"
jq -e . "$saved" >/dev/null

cat >"$work/check.jsonl" <<JSON
{"id": "session.save_copy", "params": {"path": "$work/reopened.rirav"}}
{"id": "file.bounce_mix", "params": {"path": "$work/mix.flac", "normalize": true}}
JSON
"$run" --open "$saved" --script "$work/check.jsonl" | tee "$work/check.out" | jq -c '{id, ok, result}'
# The copy carries its own name; otherwise the reopened session is the saved one.
diff <(jq 'del(.name)' "$saved") <(jq 'del(.name)' "$work/reopened.rirav")
flac -t -s "$work/mix.flac"
soxi "$work/mix.flac" | grep -E "Channels|Sample Rate|Duration"
echo "try_session: ok"
