#!/usr/bin/env python3
"""The meter and fader laws, written again from their definition with exact fractions
for the straight parts and math for the powers and logarithms.

As a program, reads lines "<law> <value>" (law: meter, fader, inverse, level; value as C's %.9g
prints a float, "nan" and "inf" included) and prints one result per line (repr)."""
import math
import struct
import sys
from fractions import Fraction as F

SILENT_LEVEL = struct.unpack("f", struct.pack("f", 0.000001))[0]  # the float nearest 1e-6


def meter(db):
    if math.isnan(db) or db <= -80:
        return 0.0
    if db >= 0:
        return 1.0
    d = F(db)
    if d < -40:
        return float((d + 80) / 40 * F(1, 10))
    if d < -20:
        return float((d + 40) / 20 * F(2, 10) + F(1, 10))
    return float((d + 20) / 20 * F(7, 10) + F(3, 10))


def fader(db):
    if math.isnan(db):
        db = -144.0
    if db <= -144:
        return 0.0
    if db >= -24:
        return float(min((F(min(db, 12.0)) + 24) / 36 * F(3, 4) + F(1, 4), F(1)))
    level = min(max((F(-24) - F(db)) / 120, F(0)), F(1))
    return max((1 - float(level) ** (2 / 3)) * 0.25, 0.0)


def inverse(p):
    if math.isnan(p):
        p = 0.0
    if p <= 0:
        return -144.0
    if math.isinf(p):
        return 12.0
    if p >= 0.25:
        db = float((F(p) - F(1, 4)) / F(3, 4) * 36 - 24)
    else:
        db = -(float(1 - 4 * F(p)) ** 1.5) * 120 - 24
    return min(max(db, -144.0), 12.0)


def level(x):
    if math.isnan(x) or x <= SILENT_LEVEL:
        return -144.0
    return 20 * math.log10(x)


LAWS = {"meter": meter, "fader": fader, "inverse": inverse, "level": level}

if __name__ == "__main__":
    out = []
    for line in sys.stdin:
        law, value = line.split()
        out.append(repr(LAWS[law](float(value))))
    print("\n".join(out))
