#!/usr/bin/env python3
"""Frames of the real window (the probe's edit page, Mesa's software renderer) over 500
tracks of 200 clips with every track selected: the frame that carries a Tab-to-clip press
(the apostrophe, over the control channel) against a frame that carries a plain request.
Prints the median and the worst of each from the frame trace.

usage (one core, as for the other frame figures):
  LP_NUM_THREADS=0 xvfb-run -a -s "-screen 0 1600x1000x24" taskset -c 2 \\
    python3 bench/ui/views/menus/tab_clip_frames.py <build folder>"""
import os, re, statistics, subprocess, sys, tempfile, threading, time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "tests", "app"))
import menus_support as ms  # noqa: E402

build = sys.argv[1]
RECORD = re.compile(r"frame (\d+): ([0-9.]+) ms")
frames = []  # (arrival, work ms)


def read_trace(stream):
    for raw in stream:
        m = RECORD.search(raw.decode(errors="replace"))
        if m:
            frames.append((time.monotonic(), float(m[2])))


os.environ["ZADOZIV_LOG"] = "warn,zadoziv::frame=trace"
scratch = tempfile.mkdtemp()
app = ms.App(os.path.join(build, "tests", "app", "zadoziv_probe"), scratch,
             args=("--edit", "--big", "500", "200", "--size", "1600", "1000"), err=subprocess.PIPE)
threading.Thread(target=read_trace, args=(app.p.stderr,), daemon=True).start()
app.settle()
tracks = [t["id"] for t in app.call("session.inspect")["tracks"]]
app.call("command", {"id": "edit.select", "params": {"tracks": tracks, "start": 0, "end": 0}})
app.settle()


def frame_of(send):
    time.sleep(0.3)
    t0 = time.monotonic()
    send()
    time.sleep(0.3)
    return max(f[1] for f in frames if f[0] >= t0)


plain = [frame_of(lambda: app.call("ui.inspect")) for _ in range(15)]
pressed = [frame_of(lambda: app.call("ui.key", {"key": "Quote"})) for _ in range(15)]
position = app.call("session.inspect")["selection"]["start"]
app.quit()
print(f"{len(tracks)} tracks selected; after 15 presses the playhead is at {position}")
for name, t in (("plain request", plain), ("Tab-to-clip press", pressed)):
    print(f"{name}: median {statistics.median(t):.1f} ms, worst {max(t):.1f} ms")
