#!/usr/bin/env python3
"""A transcription of the ruler rules: the tick lists of the time scales and the labels
of the bars and of the whole-second minutes and seconds, over a tempo and meter map
converted by walking it from the start.

Reads one JSON case per line on standard input:
  {"format": "bars_beats" | "min_secs" | "samples", "rate": n, "tempos": [[tick, bpm], ...],
   "meters": [[tick, numerator, denominator], ...], "start": n, "end": n, "spp": x}
and prints one JSON line per case: [[position, major, label or null], ...]."""
import json, math, sys

I64_MAX, I64_MIN = 2**63 - 1, -2**63


def sat(x):
    return max(I64_MIN, min(I64_MAX, x))


def round_i64(x):
    if math.isnan(x):
        return 0
    r = math.floor(x)
    d = x - r
    if d > 0.5 or (d == 0.5 and x > 0):
        r += 1
    if r >= 2**63:
        return I64_MAX
    if r < -2**63:
        return I64_MIN
    return int(r)


def tdiv(a, b):  # integer division toward zero
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def tmod(a, b):
    return a - tdiv(a, b) * b


def floor_div(a, b):
    return a // b


class Map:
    def __init__(self, tempos, meters, rate):
        self.tempos, self.meters, self.rate = tempos, meters, rate

    def spt(self, bpm):
        return (float(self.rate) * 60.0) / (bpm * 960.0)

    def tick_to_samples(self, t):
        if not self.tempos:
            return round_i64(self.spt(120.0) * float(t))
        seg, bpm, total = 0, self.tempos[0][1], 0.0
        for tick, b in self.tempos[1:]:
            if tick >= t:
                break
            total += self.spt(bpm) * float(tick - seg)
            seg, bpm = tick, b
        return round_i64(self.spt(bpm) * float(t - seg) + total)

    def samples_to_ticks(self, x):
        xf = float(x)
        if not self.tempos:
            return round_i64(xf / self.spt(120.0))
        seg_tick, seg_pos, bpm = 0, 0.0, self.tempos[0][1]
        for tick, b in self.tempos[1:]:
            start = self.spt(bpm) * float(tick - seg_tick) + seg_pos
            if start > xf:
                break
            seg_tick, seg_pos, bpm = tick, start, b
        return round_i64((xf - seg_pos) / self.spt(bpm) + float(seg_tick))

    @staticmethod
    def per_beat(m):
        d = m[2] if m[2] else 1
        q = 3840 // d
        return q if q else 1

    @staticmethod
    def per_bar(m):
        return Map.per_beat(m) * (m[1] if m[1] else 1)

    def meter_at(self, t):
        if not self.meters:
            return (0, 4, 4)
        if t < self.meters[0][0]:
            return self.meters[0]
        found = self.meters[0]
        for m in self.meters:
            if m[0] <= t:
                found = m
        return found

    def bar_at_tick(self, t):
        if t >= 0:
            if not self.meters:
                return 1
            cur, seg, bar = 0, 0, 1
            while cur + 1 < len(self.meters) and self.meters[cur + 1][0] <= t:
                nxt = self.meters[cur + 1][0]
                pb = self.per_bar(self.meters[cur])
                bar += tdiv(nxt - seg - 1 + pb, pb)
                seg = nxt
                cur += 1
            return sat(bar + tdiv(t - seg, self.per_bar(self.meters[cur])))
        pb = self.per_bar(self.meter_at(0))
        k = tdiv(pb - 1 - t, pb)
        return sat(1 - k)

    def bar_start_tick(self, n):
        if n <= 0:
            return sat((n - 1) * self.per_bar(self.meter_at(0)))
        if not self.meters:
            return 0
        cur, seg, seg_bar = 0, 0, 1
        while cur + 1 < len(self.meters):
            nxt = self.meters[cur + 1][0]
            pb = self.per_bar(self.meters[cur])
            nb = seg_bar + tdiv(nxt - seg - 1 + pb, pb)
            if n < nb:
                break
            seg, seg_bar = nxt, nb
            cur += 1
        return sat(seg + self.per_bar(self.meters[cur]) * (n - seg_bar))

    def bar_length_at(self, pos):
        t = self.samples_to_ticks(pos)
        ln = self.per_bar(self.meter_at(t))
        step = sat(self.tick_to_samples(sat(t + ln)) - self.tick_to_samples(t))
        return max(step, 1)


SECOND_STEPS = [0.001, 0.005, 0.01, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600]


def ticks(case):
    m = Map(case["tempos"], case["meters"], case["rate"])
    start, end, spp, fmt = case["start"], case["end"], case["spp"], case["format"]
    frm = max(start, 0)
    out = []
    if fmt == "bars_beats":
        bar_px = float(m.bar_length_at(frm)) / spp
        n = next((k for k in (1, 2, 4, 8, 16, 32, 64, 128) if float(k) * bar_px >= 60), 256)
        beats = float(n) * bar_px >= 240
        bar = m.bar_at_tick(m.samples_to_ticks(frm))
        b = sat(floor_div(bar - 1, n) * n + 1)
        for _ in range(401):
            tick = m.bar_start_tick(b)
            pos = m.tick_to_samples(tick)
            if pos > end:
                break
            out.append([pos, True, str(m.bar_at_tick(m.samples_to_ticks(pos)))])
            if beats:
                me = m.meter_at(tick)
                for beat in range(2, me[1] + 1):
                    out.append([m.tick_to_samples(sat(tick + m.per_beat(me) * (beat - 1))), False, None])
            if sat(b + n) == b:
                break
            b = sat(b + n)
    elif fmt == "samples":
        step = 1
        while float(step) < 90 * spp and step <= 10_000_000_000:
            step = step * 5 if str(step)[0] == "2" else step * 2
        pos = floor_div(frm, step) * step
        while pos <= end and len(out) < 400:
            out.append([pos, True, None])
            if sat(pos + step) == pos:
                break
            pos = sat(pos + step)
    else:
        rate = float(case["rate"])
        secs = next((s for s in SECOND_STEPS if s * rate >= 70 * spp), 3600)
        step = max(round_i64(secs * rate), 1)
        q = step // 4
        minors = float(q) / spp > 8 and step >= 4
        pos = floor_div(frm, step) * step
        while pos <= end and len(out) < 400:
            label = None
            sec = float(pos) / rate
            if abs(sec - round(sec)) < 1e-9:
                w = round_i64(sec)
                label = f"{w // 60}:{w % 60:02}"
            out.append([pos, True, label])
            if minors:
                for k in (1, 2, 3):
                    out.append([sat(pos + q * k), False, None])
            if sat(pos + step) == pos:
                break
            pos = sat(pos + step)
    return out


for line in sys.stdin:
    if line.strip():
        print(json.dumps(ticks(json.loads(line))))
