#!/usr/bin/env python3
"""The send level scale as the window's rules state it, for the mix window tests.

Reads JSON {"levels": [...], "positions": [...]} on standard input ("nan" strings for
not-a-number) and prints {"positions": [...], "levels": [...]}: the position of each level
and the level of each position.
"""
import json
import math
import sys


def num(v):
    return float("nan") if v == "nan" else float(v)


def position(level):
    if math.isnan(level):
        level = -144.0
    if level <= -144:
        return 0.0
    if level < -24:
        r = min(max((-24.0 - level) / 120.0, 0.0), 1.0)
        return max(0.25 * (1 - r ** (2.0 / 3.0)), 0.0)
    return min(1.0, (min(level, 12.0) + 24) / 36 * 0.75 + 0.25)


def level(p):
    if math.isnan(p):
        p = 0.0
    p = min(max(p, 0.0), 1.0)
    if p <= 0:
        return -144.0
    if p < 0.25:
        return -24 - 120 * (1 - 4 * p) ** 1.5
    return (p - 0.25) / 0.75 * 36 - 24


data = json.load(sys.stdin)
print(json.dumps({"positions": [position(num(v)) for v in data["levels"]],
                  "levels": [level(num(p)) for p in data["positions"]]}))
