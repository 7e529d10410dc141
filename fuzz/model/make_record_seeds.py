#!/usr/bin/env python3
"""Makes a seed corpus for fuzz_model_records: each record of a session behind the byte
that chooses its reader. Records are taken from a session file when one is given (for
example one written by bench/model session_tool), and a few are written out here.

    fuzz/model/make_record_seeds.py <folder> [session.json]
"""
import json
import os
import sys

# The reader chosen by the first byte, in the fuzz target's order.
SOURCE, VIDEO, MARKER, GROUP, TRACK, EDIT, TEMPO, KEY, SEQUENCE = range(6, 15)

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    "video": (VIDEO, {"id": 6, "name": "movie", "path": "Video Files/m.mov", "width": 1920, "height": 1080,
                      "frame_rate": 29.97, "duration": 12.5, "codec": "h264"}),
    "marker": (MARKER, {"id": 7, "number": 1, "name": "Verse", "kind": "Marker", "start": 48000, "end": 48000,
                        "comments": "", "color": [255, 0, 0], "ruler": 1, "track": None}),
    "selection": (MARKER, {"id": 8, "number": 2, "name": "Loop", "kind": "Selection", "start": 0, "end": 96000,
                           "comments": "x", "color": None, "ruler": 3, "track": 2}),
    "group": (GROUP, {"id": 9, "name": "Drums", "letter": "a", "members": [1, 2], "edit": True, "mix": True,
                      "active": True, "color": [0, 128, 255], "attributes": ["volume", "mute"]}),
    "key": (KEY, [88200, "A minor"]),
    "sequence": (SEQUENCE, {"notes": [{"pitch": 60, "velocity": 100, "release_velocity": 64, "channel": 0,
                                       "start": 0, "length": 480}],
                            "ctrls": [{"tick": 120, "channel": 0, "kind": {"Cc": 7}, "value": 100},
                                      {"tick": 240, "channel": 1, "kind": "PitchBend", "value": 8192}]}),
    "tempo_array": (TEMPO, [[[0, 120.0]], [[0, 4, 4]]]),
}
if len(sys.argv) > 2:
    with open(sys.argv[2], encoding="utf-8") as f:
        session = json.load(f)
    for i, s in enumerate(session.get("sources", [])[:2]):
        seeds[f"source{i}"] = (SOURCE, s)
    for i, t in enumerate(session.get("tracks", [])[:2]):
        t = dict(t)
        for p in t.get("playlists", []):
            p["clips"] = p.get("clips", [])[:3]
        seeds[f"track{i}"] = (TRACK, t)
    seeds["edit"] = (EDIT, session["edit"])
    seeds["tempo"] = (TEMPO, session["tempo"])
for name, (selector, record) in seeds.items():
    for form, text in (("pretty", json.dumps(record, indent=2)), ("compact", json.dumps(record, separators=(",", ":")))):
        with open(os.path.join(out, f"{name}_{form}.json"), "wb") as f:
            f.write(bytes([selector]) + text.encode())
