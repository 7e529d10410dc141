#!/usr/bin/env python3
"""Clip colours and track-row backgrounds as the theme rules state them, for every line
of the input file "look selected r g b tint | body name_bar waveform | header lane"
(look: dark or light; colours as r,g,b). Prints each line that differs, then the count
of lines checked. usage: theme_oracle.py <file>"""
import struct, sys

# The palette entries the rules use: window (6), lanes (36, 37), selected header (69).
ENTRY = {
    "dark": {6: (44, 44, 45), 36: (36, 36, 37), 37: (40, 40, 41), 69: (52, 58, 66)},
    "light": {6: (216, 218, 222), 36: (210, 212, 216), 37: (202, 204, 208), 69: (184, 200, 224)},
}


def clamp_trunc(x):
    return int(min(max(x, 0.0), 255.0))


def rnd(x):  # add 0.5, clamp, drop the fraction
    return int(min(max(x + 0.5, 0.0), 255.0))


def up(c, k):
    return tuple(clamp_trunc(x + (255 - x) * k) for x in c)


def down(c, k):
    return tuple(clamp_trunc(x * k) for x in c)


def clip_colors(look, sel, c):
    if look == "light":
        body, wave = (up(c, 0.2), down(c, 0.22)) if sel else (up(c, 0.45), down(c, 0.32))
    else:
        body, wave = (down(c, 0.7), (16, 16, 18)) if sel else (down(c, 0.34), up(c, 0.35))
    return body, down(c, 0.9), wave


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def track_backgrounds(look, sel, c, tint):
    e = ENTRY[look]
    lane_base = e[37] if sel else e[36]
    if not tint > 0:
        return (e[69] if sel else e[6]), lane_base
    t = min(f32(tint), 1.0)
    k, m = 0.55 * t, 0.2 * t
    header = tuple(rnd(k * x + (1 - k) * h) for x, h in zip(c, e[6]))
    if sel:
        header = tuple(rnd(x * 0.9 + 25.5) for x in header)
    lane = tuple(rnd(m * x + (1 - m) * l) for x, l in zip(c, lane_base))
    return header, lane


def col(t):
    return tuple(int(v) for v in t.split(","))


bad = n = 0
for line in open(sys.argv[1]):
    if not line.strip():
        continue
    given, clips, rows = line.split("|")
    look, sel, r, g, b, tint = given.split()
    sel, c = sel == "1", (int(r), int(g), int(b))
    want = (clip_colors(look, sel, c), track_backgrounds(look, sel, c, float(tint)))
    got = (tuple(col(x) for x in clips.split()), tuple(col(x) for x in rows.split()))
    n += 1
    if want != got:
        bad += 1
        print("differs:", line.strip(), "want", want)
print(n, "lines checked")
sys.exit(1 if bad else 0)
