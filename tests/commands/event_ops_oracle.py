#!/usr/bin/env python3
"""Independent transcription of the tempo curves, the tempo stretch and the chord
scoring of the operations-window commands. Reads a JSON list of cases (argv[1]) and
writes the expected answers as a JSON list (argv[2])."""
import json
import math
import sys


def bpm_at(events, tick):
    if not events:
        return 120.0
    if tick < events[0][0]:
        return events[0][1]
    found = events[0][1]
    for t, b in events:
        if t <= tick:
            found = b
    return found


def set_at(events, tick, bpm):
    tick = max(tick, 0)
    for e in events:
        if e[0] == tick:
            e[1] = bpm
            return
    events.append([tick, bpm])
    events.sort(key=lambda e: e[0])


def curve(c):
    events = [list(e) for e in c["before"]]
    s, e, r = c["S"], c["E"], c["R"]
    after = bpm_at(events, e)
    end_has = any(t == e for t, _ in events)
    start_bpm = c["start_bpm"] if c["start_bpm"] is not None else bpm_at(events, s)
    events = [x for x in events if not (s < x[0] < e and x[0] != 0)]
    d = c["end_bpm"] - start_bpm
    k = 2.0 ** (2.0 * min(max(c["curvature"], -1.0), 1.0))
    x = s
    while x < e:
        f = (x - s) / (e - s)
        if c["shape"] == 0:
            bpm = start_bpm + f * d
        elif c["shape"] == 1:
            bpm = start_bpm + f ** k * d
        else:
            bpm = start_bpm + (0.5 - 0.5 * math.cos(math.pi * f)) * d
        if not (5 <= bpm <= 1000):
            return {"error": bpm}
        set_at(events, x, bpm)
        x += r
    if not end_has:
        set_at(events, e, after)
    return {"tempo": events}


def stretch(c):
    events = [list(e) for e in c["before"]]
    s, e, factor = c["S"], c["E"], c["factor"]
    after = bpm_at(events, e)
    end_has = any(t == e for t, _ in events)
    entries = [(t, b) for t, b in events if s < t < e] + [(s, bpm_at(events, s))]
    for t, b in entries:
        bpm = b / factor
        if not (5 <= bpm <= 1000):
            return {"error": bpm}
        set_at(events, t, bpm)
    if not end_has:
        set_at(events, e, after)
    return {"tempo": events, "events": len(entries)}


TEMPLATES = [("", [0, 4, 7]), ("m", [0, 3, 7]), ("dim", [0, 3, 6]), ("aug", [0, 4, 8]),
             ("sus2", [0, 2, 7]), ("sus4", [0, 5, 7]), ("7", [0, 4, 7, 10]), ("maj7", [0, 4, 7, 11]),
             ("m7", [0, 3, 7, 10]), ("m7b5", [0, 3, 6, 10]), ("6", [0, 4, 7, 9]), ("m6", [0, 3, 7, 9])]
NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]


def chord_name(notes, lo, hi):
    w = [0.0] * 12
    bass = None
    for start, end, pitch in notes:
        overlap = min(hi, end) - max(start, lo)
        if overlap > 0:
            w[pitch % 12] += overlap
            bass = pitch if bass is None else min(bass, pitch)
    if sum(1 for x in w if x > 0) < 3:
        return None
    bass %= 12
    total, most = sum(w), max(w)
    best = None
    for root in range(12):
        for suffix, intervals in TEMPLATES:
            inside = 0.0
            missing = 0
            for i in intervals:
                x = w[(root + i) % 12]
                inside += x
                if x <= 0:
                    missing += 1
            score = inside - (total - inside) - 0.6 * missing * most - 0.01 * len(intervals) * most
            if root == bass:
                score += 0.1 * most
            if best is None or score > best[0]:
                best = (score, root, suffix)
    name = NAMES[best[1]] + best[2]
    if bass != best[1]:
        name += "/" + NAMES[bass]
    return name


def chords(c):
    # 4/4 throughout: bar B (1-based) starts at (B - 1) * 3840.
    bar_ticks = 3840
    notes = sorted(c["notes"], key=lambda n: n[0])
    s, e = c["S"], c["E"]
    bar = s // bar_ticks + 1
    out = []
    active = []
    taken = 0
    while True:
        lo = max((bar - 1) * bar_ticks, s)
        hi = min(bar * bar_ticks, e)
        if lo >= e:
            break
        while taken < len(notes) and notes[taken][0] < hi:
            active.append(notes[taken])
            taken += 1
        active = [n for n in active if n[1] > lo]
        if not active:
            if taken >= len(notes):
                break
            bar = max(bar + 1, notes[taken][0] // bar_ticks + 1)
            continue
        name = chord_name(active, lo, hi)
        if name is not None:
            out.append([bar, name, lo])
        bar += 1
    return {"chords": out}


def main():
    cases = json.load(open(sys.argv[1]))
    ops = {"curve": curve, "stretch": stretch, "chords": chords}
    json.dump([ops[c["op"]](c) for c in cases], open(sys.argv[2], "w"))


main()
