"""The facade's per-frame cost records (target "zadoziv::gui::frame", at trace level) read
from a program's standard error as they arrive, for the frame benchmarks (frame_cost.py,
zoom_cost.py). Each record's values, in order: build ms, build CPU ms, damage ms, render
ms, draw commands, commands drawn, vertices, indices, indices drawn, percent repainted."""
import re, threading, time

COST = re.compile(r"frame cost: build ([\d.]+) ms \(([\d.]+) ms CPU\), damage ([\d.]+) ms, render ([\d.]+) ms; "
                  r"draw commands (\d+) \((\d+) drawn\), vertices (\d+), indices (\d+) \((\d+) drawn\), "
                  r"([\d.]+) % repainted")


class Records:
    """The records of a stream, each stamped with the time it arrived."""

    def __init__(self, stream):
        self.lock, self.rows = threading.Lock(), []
        threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        for raw in stream:
            m = COST.search(raw.decode(errors="replace"))
            if m:
                with self.lock:
                    self.rows.append((time.monotonic(), [float(v) for v in m.groups()]))

    def count(self):
        with self.lock:
            return len(self.rows)

    def since(self, n):
        """The values of the records after the first n."""
        with self.lock:
            return [r for _, r in self.rows[n:]]

    def between(self, t0, t1):
        """The values of the records that arrived from t0 up to t1 (monotonic seconds)."""
        with self.lock:
            return [r for t, r in self.rows if t0 <= t < t1]
