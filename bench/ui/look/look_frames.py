#!/usr/bin/env python3
"""Frame costs of the look in the real program (the probe), as its per-frame trace
records show them: 500 rows of controls (four raised keys, a text toggle, a selector box
and an icon button each) against the same count of the toolkit's plain buttons, frame
after frame on one core with Mesa's llvmpipe on one thread; the idle window's wakes with
and without a tooltip waiting; and the first frames with and without the system fonts.

usage: xvfb-run -a -s "-screen 0 1280x1024x24" look_frames.py <probe executable>
Whole process under taskset -c 0, LP_NUM_THREADS=0. Prints the figures; fails when a
bound is missed (a frame of the rows over 8 ms at the median, more than 2x the plain
buttons, idle wakes not about a second apart, the first frames with system fonts over
1.5x those without). On a loaded machine the wall-clock times grow with the load; the
bounds are checked on the process's own CPU time per frame."""
import json, os, re, socket, statistics, subprocess, sys, threading, time

exe = sys.argv[1]
RECORD = re.compile(r"frame (\d+): ([0-9.]+) ms, ([0-9.]+) ms after the last; next (.*)$")


class Run:
    def __init__(self, args, extra_env=None):
        env = dict(os.environ, ZADOZIV_NO_PREFS="", LP_NUM_THREADS="0", ZADOZIV_LOG="warn,zadoziv::frame=trace",
                   **(extra_env or {}))
        self.frames, self.lock = [], threading.Lock()
        self.p = subprocess.Popen(["taskset", "-c", "0", exe, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=env)
        threading.Thread(target=self.read, daemon=True).start()
        line = self.p.stdout.readline().decode()
        self.s = socket.create_connection(("127.0.0.1", int(line.strip().split("=")[1])), timeout=60)
        self.f = self.s.makefile("rwb")

    def read(self):
        for raw in self.p.stderr:
            m = RECORD.search(raw.decode(errors="replace").rstrip())
            if m:
                with self.lock:
                    self.frames.append((time.monotonic(), int(m[1]), float(m[2]), m[4], float(m[3])))

    def call(self, method, params=None):
        self.f.write((json.dumps({"id": 1, "method": method, "params": params or {}}) + "\n").encode())
        self.f.flush()
        return json.loads(self.f.readline())

    def between(self, t0, t1):
        with self.lock:
            return [fr for fr in self.frames if t0 <= fr[0] < t1]

    def quit(self):
        self.call("app.quit")
        self.p.wait(timeout=60)


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def busy(args):
    """Median and 95th percentile of the traced frame times, the frames, and the CPU time
    per frame (the process's own, which other processes on the core do not inflate)."""
    r = Run(args + ["--busy"])
    time.sleep(3)  # start-up, fonts and the first frames
    t0, c0 = time.monotonic(), cpu_seconds(r.p.pid)
    time.sleep(4)
    t1, c1 = time.monotonic(), cpu_seconds(r.p.pid)
    took = sorted(fr[2] for fr in r.between(t0, t1))
    r.quit()
    return statistics.median(took), took[int(len(took) * 0.95)], len(took), 1000 * (c1 - c0) / len(took)


failed = []
look = busy(["--rows", "500"])
plain = busy(["--rows", "500", "--plain"])
print(f"500 rows of controls: median {look[0]:.2f} ms, p95 {look[1]:.2f} ms, CPU {look[3]:.2f} ms a frame ({look[2]} frames)")
print(f"3500 plain buttons:   median {plain[0]:.2f} ms, p95 {plain[1]:.2f} ms, CPU {plain[3]:.2f} ms a frame ({plain[2]} frames)")
print(f"ratio {look[0] / plain[0]:.2f} (CPU {look[3] / plain[3]:.2f})")
if look[3] > 8:
    failed.append("rows over 8 ms of CPU a frame")
if look[3] > 2 * plain[3]:
    failed.append("rows over twice the plain buttons")

# Idle: wakes about a second apart; hovering a widget with a tooltip adds one at 0.4 s.
r = Run(["--controls"])
time.sleep(3)
r.call("ui.move", {"x": 900, "y": 570})
time.sleep(1.5)
t0 = time.monotonic()
time.sleep(5)
idle = r.between(t0, time.monotonic())
gaps = [fr[4] for fr in idle]
print(f"idle: {len(idle)} frames in 5 s, gaps {', '.join(f'{g:.0f}' for g in gaps)} ms")
if not (3 <= len(idle) <= 7):
    failed.append("idle frames not about a second apart")
r.call("ui.move", {"x": 246, "y": 241})  # over the stock button and its tooltip
t1 = time.monotonic()
time.sleep(2.5)
hover = r.between(t1, time.monotonic())
print(f"hovering a tooltip: {len(hover)} frames in 2.5 s, at "
      f"{', '.join(f'{(fr[0] - t1) * 1000:.0f}' for fr in hover)} ms")
r.quit()


def first_frames(extra_env):
    r = Run(["--controls"], extra_env)
    time.sleep(2)
    with r.lock:
        early = [fr[2] for fr in r.frames[:3]]
    r.quit()
    return sum(early), early


with_fonts = first_frames(None)
without = first_frames({"ZADOZIV_NO_SYSTEM_FONTS": ""})
print(f"first three frames with the system fonts: {with_fonts[0]:.1f} ms {with_fonts[1]}")
print(f"first three frames without:               {without[0]:.1f} ms {without[1]}")
print(f"ratio {with_fonts[0] / without[0]:.2f}")
if with_fonts[0] > 1.5 * without[0]:
    failed.append("system fonts make the first frames over 1.5x slower")
if failed:
    print("FAILED:", "; ".join(failed))
    sys.exit(1)
print("done")
