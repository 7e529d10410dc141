#!/usr/bin/env python3
"""A transcription of the track header's key faces: for both looks, each key, lit or
not and implied or not, the two face colours and the symbol colour as premultiplied
RGBA bytes. Prints one line per case: light key lit implied face1 face2 symbol."""

DARK = dict(text=(214, 214, 214), on_lit=(16, 16, 16), face1=(92, 92, 92), face2=(75, 75, 75),
            keys=[(214, 52, 46), (70, 170, 90), (222, 196, 52), (232, 148, 40)])
LIGHT = dict(text=(24, 25, 28), on_lit=(16, 17, 20), face1=(244, 245, 247), face2=(214, 216, 220),
             keys=[(190, 42, 38), (45, 126, 64), (178, 145, 20), (194, 106, 22)])


def byte(x):  # rounded to the nearest, halves up, within 0..255
    return 0 if x <= 0 else 255 if x >= 255 else int(x + 0.5)


def rgba(c):
    return tuple(c) + (255,) if len(c) == 3 else tuple(c)


def mul(c, k):
    return tuple(byte(x * k) for x in rgba(c))


def lerp(a, b, t):
    return tuple(byte(x + (y - x) * t) for x, y in zip(rgba(a), rgba(b)))


def mix(a, p, b, q):
    return tuple(byte(x * p + y * q) for x, y in zip(rgba(a), rgba(b)))


def face(theme, key, lit, implied):
    mute = theme["keys"][3]
    shown_implied = key == 3 and implied and not lit
    s, w = theme["keys"][key], 0.0
    if lit:
        w = 0.85
    elif shown_implied:
        s, w = mul(mute, 0.65), 0.55
    elif key == 0:
        s, w = mul(theme["keys"][0], 0.5), 0.35
    f1 = tuple(byte(x * 0.92 + 20.4) for x in lerp(theme["face1"], s, w))
    f2 = lerp(theme["face2"], s, w)
    f2 = (byte(f2[0] * 0.88), byte(f2[1] * 0.88), byte(f2[2] * 0.88), 255)
    if key == 0:
        sym = (255, 255, 255, 255) if lit else mix(theme["text"], 0.7, theme["keys"][0], 0.3)
    else:
        sym = rgba(theme["on_lit"]) if lit else mix(theme["text"], 0.7, mute, 0.3) if shown_implied else rgba(theme["text"])
    return f1, f2, sym


for light, theme in ((False, DARK), (True, LIGHT)):
    for key in range(4):
        for lit, implied in ((False, False), (True, False), (False, True), (True, True)):
            parts = [",".join(map(str, c)) for c in face(theme, key, lit, implied)]
            print(f"{str(light).lower()} {key} {str(lit).lower()} {str(implied).lower()} {' '.join(parts)}")
