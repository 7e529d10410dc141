#!/usr/bin/env python3
"""The icon set transcribed from its table: the shapes each icon paints into a rectangle,
compared with the shapes the program recorded.

usage: icons_oracle.py <recorded file>
The file has one "icon NAME X Y W H" line before each drawing, then one line per shape:
"KIND FILLED WIDTH [RADIUS] x y x y ..." with KIND poly (closed), path (open), line,
rect (radius, then the two corners) or circle (radius, then the centre). Prints each
difference (more than 1e-4 in any number) and the count of icons checked."""
import math, sys

TABLE = {
    "play": [("fillpoly", [(0.28, 0.18), (0.82, 0.5), (0.28, 0.82)])],
    "stop": [("fillrect", (0.26, 0.26), (0.74, 0.74), ("fixed", 1))],
    "record": [("fillcircle", (0.5, 0.5), 0.27)],
    "rtz": [("fillrect", (0.24, 0.26), (0.34, 0.74), ("fixed", 0)),
            ("fillpoly", [(0.76, 0.26), (0.36, 0.5), (0.76, 0.74)])],
    "end": [("fillrect", (0.66, 0.26), (0.76, 0.74), ("fixed", 0)),
            ("fillpoly", [(0.24, 0.26), (0.64, 0.5), (0.24, 0.74)])],
    "ffwd": [("fillpoly", [(0.24, 0.28), (0.52, 0.5), (0.24, 0.72)]),
             ("fillpoly", [(0.5, 0.28), (0.78, 0.5), (0.5, 0.72)])],
    "rewind": [("fillpoly", [(0.5, 0.28), (0.5, 0.72), (0.22, 0.5)]),
               ("fillpoly", [(0.76, 0.28), (0.76, 0.72), (0.48, 0.5)])],
    "loop": [("strokerect", (0.2, 0.3), (0.8, 0.7), ("halfheight",), 1),
             ("fillpoly", [(0.55, 0.2), (0.68, 0.3), (0.55, 0.4)])],
    "zoom": [("strokecircle", (0.42, 0.4), 0.2, 1), ("line", (0.56, 0.55), (0.8, 0.8), 1.6)],
    "trim": [("line", (0.5, 0.2), (0.5, 0.8), 1), ("line", (0.15, 0.5), (0.85, 0.5), 1),
             ("fillpoly", [(0.15, 0.5), (0.27, 0.4), (0.27, 0.6)]),
             ("fillpoly", [(0.85, 0.5), (0.73, 0.4), (0.73, 0.6)])],
    "link": [("strokecircle", (0.38, 0.5), 0.16, 1), ("strokecircle", (0.62, 0.5), 0.16, 1)],
    "plus": [("line", (0.5, 0.25), (0.5, 0.75), 1), ("line", (0.25, 0.5), (0.75, 0.5), 1)],
    "minus": [("line", (0.25, 0.5), (0.75, 0.5), 1)],
    "note": [("fillcircle", (0.38, 0.72), 0.13), ("line", (0.5, 0.72), (0.5, 0.2), 1),
             ("line", (0.5, 0.2), (0.72, 0.32), 1)],
    "gear": [("strokecircle", (0.5, 0.5), 0.2, 1), ("teeth",)],
    "lock": [("fillrect", (0.22, 0.46), (0.78, 0.88), ("width", 0.08)), ("shackle",)],
    "wave": [("wave",)],
    "speaker": [("fillpoly", [(0.2, 0.4), (0.34, 0.4), (0.52, 0.22), (0.52, 0.78), (0.34, 0.6), (0.2, 0.6)])],
    "scrubber": [("fillpoly", [(0.18, 0.4), (0.3, 0.4), (0.46, 0.24), (0.46, 0.76), (0.3, 0.6), (0.18, 0.6)]),
                 ("arc", 0.14, 1), ("arc", 0.26, 0.8)],
    "click": [("strokepoly", [(0.5, 0.15), (0.78, 0.85), (0.22, 0.85)], 1), ("line", (0.5, 0.7), (0.7, 0.25), 1)],
    "pencil": [("line", (0.25, 0.75), (0.72, 0.28), 2.2), ("fillpoly", [(0.18, 0.82), (0.22, 0.66), (0.34, 0.78)])],
    "grabber": [("strokerect", (0.3, 0.45), (0.72, 0.82), ("fixed", 4), 1),
                ("line", (0.34, 0.47), (0.34, 0.22), 1), ("line", (0.45, 0.47), (0.45, 0.16), 1),
                ("line", (0.56, 0.47), (0.56, 0.18), 1), ("line", (0.67, 0.47), (0.67, 0.26), 1),
                ("line", (0.3, 0.62), (0.18, 0.48), 1)],
    "selector": [("line", (0.5, 0.2), (0.5, 0.8), 1), ("line", (0.4, 0.2), (0.6, 0.2), 1),
                 ("line", (0.4, 0.8), (0.6, 0.8), 1)]
    + [("line", (x, y0), (x, y1), 0.7) for (a, b, y0, y1) in
       [(0.12, 0.88, 0.4, 0.6), (0.18, 0.82, 0.28, 0.72), (0.24, 0.76, 0.36, 0.64), (0.3, 0.7, 0.24, 0.76),
        (0.36, 0.64, 0.38, 0.62)] for x in (a, b)],
    "zoom_toggle": [("path", [(0.34, 0.24), (0.18, 0.24), (0.18, 0.38)], 1),
                    ("path", [(0.66, 0.24), (0.82, 0.24), (0.82, 0.38)], 1),
                    ("path", [(0.34, 0.76), (0.18, 0.76), (0.18, 0.62)], 1),
                    ("path", [(0.66, 0.76), (0.82, 0.76), (0.82, 0.62)], 1),
                    ("fillrect", (0.34, 0.41), (0.66, 0.59), ("fixed", 1))],
    "triangle_down": [("fillpoly", [(0.25, 0.35), (0.75, 0.35), (0.5, 0.68)])],
    "tab_transient": [("line", (0.08, 0.5), (0.3, 0.5), 1), ("fillpoly", [(0.42, 0.5), (0.28, 0.36), (0.28, 0.64)]),
                      ("line", (0.5, 0.16), (0.5, 0.84), 1), ("line", (0.64, 0.18), (0.64, 0.82), 1),
                      ("line", (0.78, 0.3), (0.78, 0.7), 1), ("line", (0.92, 0.4), (0.92, 0.6), 1)],
}


def expected(name, x, y, w, h):
    s = min(max(w / 14, 1.2), 2.4)
    at = lambda f: (x + f[0] * w, y + f[1] * h)
    out = []
    if name not in TABLE:
        q = w / 4
        return [("rect", 0, s, 1, [(x + q, y + q), (x + w - q, y + h - q)])]
    for sh in TABLE[name]:
        k = sh[0]
        if k == "fillpoly":
            out.append(("poly", 1, 0, None, [at(p) for p in sh[1]]))
        elif k == "strokepoly":
            out.append(("poly", 0, s * sh[2], None, [at(p) for p in sh[1]]))
        elif k == "path":
            out.append(("path", 0, s * sh[2], None, [at(p) for p in sh[1]]))
        elif k == "line":
            out.append(("line", 0, s * sh[3], None, [at(sh[1]), at(sh[2])]))
        elif k in ("fillrect", "strokerect"):
            a, b = at(sh[1]), at(sh[2])
            rule = sh[3]
            rad = rule[1] if rule[0] == "fixed" else round_half_up(rule[1] * w) if rule[0] == "width" \
                else round_half_up((b[1] - a[1]) / 2)
            out.append(("rect", 1 if k == "fillrect" else 0, 0 if k == "fillrect" else s * sh[4], rad, [a, b]))
        elif k == "fillcircle":
            out.append(("circle", 1, 0, sh[2] * w, [at(sh[1])]))
        elif k == "strokecircle":
            out.append(("circle", 0, s * sh[3], sh[2] * w, [at(sh[1])]))
        elif k == "teeth":
            cx, cy = x + w / 2, y + h / 2
            for i in range(8):
                a = i * math.pi / 4
                out.append(("line", 0, 1.4 * s, None,
                            [(cx + 0.22 * w * math.cos(a), cy + 0.22 * w * math.sin(a)),
                             (cx + 0.34 * w * math.cos(a), cy + 0.34 * w * math.sin(a))]))
        elif k == "shackle":
            r, cx, top = 0.19 * w, x + w / 2, y + 0.46 * h
            pts = [(cx - r * math.cos(math.pi * i / 12), top - 1.4 * r * math.sin(math.pi * i / 12)) for i in range(13)]
            out.append(("path", 0, s, None, pts))
        elif k == "wave":
            pts = []
            for i in range(25):
                t = i / 24
                pts.append((x + w * (0.12 + 0.76 * t),
                            y + h / 2 + max(1 - 1.6 * abs(t - 0.5), 0.1) * 0.28 * h * math.sin(-18 * t)))
            out.append(("path", 0, s, None, pts))
        elif k == "arc":
            kk = sh[1]
            pts = []
            for i in range(9):
                t = 1.6 * i / 8 - 0.8
                pts.append((x + 0.46 * w + kk * w * math.cos(t), y + 0.5 * h + kk * h * math.sin(t)))
            out.append(("path", 0, s * sh[2], None, pts))
    return out


def round_half_up(v):
    return math.floor(v + 0.5)


def parse(line):
    f = line.split()
    kind, filled, width = f[0], int(f[1]), float(f[2])
    nums = [float(v) for v in f[3:]]
    rad = None
    if kind in ("rect", "circle"):
        rad, nums = nums[0], nums[1:]
    return kind, filled, width, rad, list(zip(nums[0::2], nums[1::2]))


def close(a, b):
    if a is None or b is None:
        return a is None and b is None
    return abs(a - b) <= 1e-4


def same(want, got):
    if want[0] != got[0] or want[1] != got[1] or not close(want[2], got[2]) or not close(want[3], got[3]):
        return False
    if len(want[4]) != len(got[4]):
        return False
    return all(close(p[0], q[0]) and close(p[1], q[1]) for p, q in zip(want[4], got[4]))


blocks, cur = [], None
for line in open(sys.argv[1]):
    line = line.strip()
    if not line:
        continue
    if line.startswith("icon "):
        _, name, x, y, w, h = line.split()
        cur = (name, float(x), float(y), float(w), float(h), [])
        blocks.append(cur)
    else:
        cur[5].append(parse(line))

bad = 0
for name, x, y, w, h, got in blocks:
    want = expected(name, x, y, w, h)
    if len(want) != len(got) or not all(same(a, b) for a, b in zip(want, got)):
        bad += 1
        print("differs:", name, w, "want", want, "got", got)
print(len(blocks), "icons checked")
sys.exit(1 if bad else 0)
