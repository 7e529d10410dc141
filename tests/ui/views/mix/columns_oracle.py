#!/usr/bin/env python3
"""The sampler strip's waveform columns from numpy: for a channel and a column count n,
column c covers the frames from c * frames // n up to (c + 1) * frames // n (at least one
frame), frames being the shortest channel's length; each column is the minimum and
maximum of its frames, limited to -1 .. 1.

Reads {"channels": [[...], ...], "columns": [n, ...], "tiny": [...]}; prints
{"columns": [[per n: [[min, max], ...]] per channel], "tiny": columns of "tiny" at n = 10}.
"""
import json
import sys

import numpy as np


def columns(x, frames, n):
    out = []
    for c in range(n):
        start = c * frames // n
        end = max((c + 1) * frames // n, start + 1)
        part = x[start:min(end, len(x))]
        lo, hi = (float(part.min()), float(part.max())) if len(part) else (0.0, 0.0)
        out.append([float(np.clip(np.float32(lo), -1, 1)), float(np.clip(np.float32(hi), -1, 1))])
    return out


data = json.load(sys.stdin)
chans = [np.array(c, dtype=np.float32) for c in data["channels"]]
frames = max(min(len(c) for c in chans), 1)
tiny = np.array(data["tiny"], dtype=np.float32)
print(json.dumps({"columns": [[columns(c, frames, n) for n in data["columns"]] for c in chans],
                  "tiny": columns(tiny, max(len(tiny), 1), 10)}))
