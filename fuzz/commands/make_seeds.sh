#!/usr/bin/env bash
# Makes a seed corpus for fuzz_commands_params: parameter objects as clients send them,
# with every form of position, range, track and clip the helpers read.
#   fuzz/commands/make_seeds.sh <folder>
set -euo pipefail
out=${1:?folder}
mkdir -p "$out"
i=0
while IFS= read -r line; do
  printf '%s' "$line" >"$out/params$i.json"
  i=$((i + 1))
done <<'TEXTS'
{"position": 48000}
{"position": 1.5e3, "at": -7}
{"position": {"seconds": 2.25}}
{"position": "timecode:01:00:00:00"}
{"position": "bars:3|2|000"}
{"start": "00:00:01.000", "end": "00:00:02.000"}
{"start": 96000, "length": 4800}
{"start": 5000, "end": 100}
{"track": 1, "clip": 3}
{"track": "Track 2"}
{"track": "track 3", "all": true}
{"tracks": [1, "Track 2", 99, null]}
{"clips": [3, 4, -1, 5.0, "x"]}
{"clip": 18446744073709551615}
{"name": "x", "position": null}
[1, 2, 3]
TEXTS
