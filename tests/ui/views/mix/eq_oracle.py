#!/usr/bin/env python3
"""The EQ thumbnail's curve from scipy: for each case (second-order sections b0 b1 b2 a0 a1
a2 and an output gain in dB), the magnitude in dB at each frequency at 48 kHz, summed over
the sections with scipy.signal.freqz, plus the gain.

Reads {"cases": [{"sos": [[...], ...], "gain": g}, ...], "freqs": [...]}; prints a list
of curves.
"""
import json
import sys

import numpy as np
from scipy.signal import freqz

data = json.load(sys.stdin)
freqs = np.array(data["freqs"], dtype=np.float64)
out = []
for case in data["cases"]:
    total = np.full(len(freqs), float(case["gain"]))
    for b0, b1, b2, a0, a1, a2 in case["sos"]:
        _, h = freqz([b0, b1, b2], [a0, a1, a2], worN=freqs, fs=48000.0)
        total += 20 * np.log10(np.maximum(np.abs(h), 1e-30))
    out.append(total.tolist())
print(json.dumps(out))
