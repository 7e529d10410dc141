#!/usr/bin/env python3
"""Independent transcription of the zoom anchoring, the two ruler orders and the grid
and nudge step ladders. Reads JSON lines of cases (with what the program answered under
"got"), computes each case here, and prints every disagreement; exits 1 on any."""
import json
import math
import sys

MIN_SPP, MAX_SPP, MAX_SCROLL = 0.25, 1_000_000.0, 2 ** 40


def round_half_away(x):
    if math.isnan(x):
        return 0
    if math.isinf(x):
        return 2 ** 63 - 1 if x > 0 else -(2 ** 63)
    r = math.floor(x)
    if x - r >= 0.5:
        r += 1
    if x < 0 and (r - x) == 0.5:  # -2.5 rounds to -3
        r -= 1
    return max(-(2 ** 63), min(2 ** 63 - 1, int(r)))


def clamp(x, lo, hi):
    return lo if x < lo else hi if x > hi else x


def zoom(c):
    old, scroll, factor = c["spp"], c["scroll"], c["factor"]
    new = clamp(old * factor, MIN_SPP, MAX_SPP)
    anchor = c.get("anchor")
    px = anchor if anchor is not None else (float(c["insertion"]) - float(scroll)) / old
    if anchor is not None or 0.0 <= px < 4000.0:
        scroll = clamp(round_half_away((old - new) * px + float(scroll)), 0, MAX_SCROLL)
    return {"samples_per_px": new, "scroll": scroll}


BASIC = ["bars_beats", "min_secs", "timecode", "feet_frames", "samples", "tempo", "meter", "markers", "key", "chords"]
FULL = ["bars_beats", "min_secs", "timecode", "timecode2", "feet_frames", "samples", "tempo", "meter", "key",
        "chords", "markers", "markers2", "markers3", "markers4", "markers5"]


def basic_rank(r):
    return BASIC.index(r) if r in BASIC else -1


def full_rank(r):
    return FULL.index(r) if r in FULL else len(FULL)


def ruler(c):
    rulers, rid, visible = list(c["rulers"]), c["ruler"], c.get("visible")
    shown = visible if isinstance(visible, bool) else rid not in rulers
    rulers = [r for r in rulers if r != rid]
    if c["basic"]:
        if shown:
            rulers = sorted(rulers + [rid], key=basic_rank)  # sorted() is stable
    elif shown:
        rulers = sorted(rulers + [rid], key=full_rank)
        rulers = [r for i, r in enumerate(rulers) if i == 0 or rulers[i - 1] != r]
    return {"rulers": rulers, "visible": shown}


LADDERS = {"seconds": [0.001, 0.01, 0.1, 1.0, 10.0], "frames": [1, 10, 100],
           "samples": [1, 10, 100, 1000, 10000, 100000]}
NOTES = ["Bar", "Half", "Quarter", "Eighth", "Sixteenth", "ThirtySecond", "SixtyFourth"]


def step_once(kind, x, coarser):
    if kind == "note":
        i = NOTES.index(x) + (-1 if coarser else 1)
        return NOTES[i] if 0 <= i < len(NOTES) else x
    ladder = LADDERS[kind]
    if coarser:
        above = [v for v in ladder if v > x]
        return above[0] if above else x
    below = [v for v in ladder if v < x]
    return below[-1] if below else x


def step(c):
    kind, x, n = c["kind"], c["value"], c["step"]
    for _ in range(min(abs(n), 16)):
        x = step_once(kind, x, n > 0)
    return {"value": x}


def main():
    bad = 0
    total = 0
    for line in open(sys.argv[1]):
        c = json.loads(line)
        want = {"zoom": zoom, "ruler": ruler, "step": step}[c["op"]](c)
        total += 1
        if want != c["got"]:
            bad += 1
            if bad <= 20:
                print("disagree:", json.dumps(c), "want", json.dumps(want))
    print(f"{total} cases, {bad} disagreements")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
