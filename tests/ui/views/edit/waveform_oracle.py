#!/usr/bin/env python3
"""Checks waveform columns against numpy.

Reads one JSON case a line: the samples' file (float32), the columns' first sample,
width and extension (source samples), the gain per column, the band's zero line and
full scale, and the columns the program drew ([upper y, lower y] or null). For each
column the expected span is the minimum and maximum of the samples inside it with both
ends interpolated between neighbours, times the gain, clamped to full scale. Prints the
largest difference in full-scale units, then one line per column that differs by more
than 1e-4 of full scale or disagrees about a gap."""
import json
import sys

import numpy as np

worst = 0.0
bad = []
for line in sys.stdin:
    c = json.loads(line)
    x = np.fromfile(c["file"], dtype=np.float32).astype(np.float64)
    n = len(x)
    last = n - 1.0
    idx = np.arange(n)

    def interp(v):
        return float(np.interp(v, idx, x))

    for i, got in enumerate(c["columns"]):
        s = i * c["width"] + c["first"]
        t = (i + 1) * c["width"] + c["first"] + c["extension"]
        if t < 0 or s > last:
            want = None
        else:
            s2, t2 = max(s, 0.0), min(t, last)
            lo_i, hi_i = int(np.ceil(s2)), int(np.floor(t2))
            inner = x[lo_i:hi_i + 1]
            vals = [interp(s2), interp(t2)]
            if inner.size:
                vals += [inner.min(), inner.max()]
            g = c["gains"][i]
            want = (float(np.clip(max(vals) * g, -1, 1)), float(np.clip(min(vals) * g, -1, 1)))
        if (want is None) != (got is None):
            bad.append(f"case {c['case']} column {i}: gap mismatch {want} {got}")
            continue
        if want is None:
            continue
        cy, amp = c["cy"], c["amp"]
        top = (cy - got[0]) / amp
        bottom = (cy - got[1]) / amp
        err = max(abs(top - want[0]), abs(bottom - want[1]))
        worst = max(worst, err)
        if err > 1e-4:
            bad.append(f"case {c['case']} column {i}: want {want} got {(top, bottom)}")
print(f"max_err {worst:.3g}")
for b in bad[:20]:
    print(b)
sys.exit(1 if bad else 0)
