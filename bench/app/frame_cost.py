#!/usr/bin/env python3
"""What a frame costs the program in a window without a graphics card: Mesa's software
renderer (llvmpipe on the drawing thread, LP_NUM_THREADS=0) under an Xvfb server of its
own, the program pinned to one core (taskset) and the X server to another. Side by side,
from the facade's per-frame cost records (target "zadoziv::gui::frame"):

  (a) a bare window of 1600 x 1000 (bare_window: the facade clearing and presenting only)
  (b) the demo idle, 1600 x 1000
  (c) the demo playing
  (d) the demo playing with the mix window in front
  (f) the demo playing with the mix in a separate window beside the edit window (the
      main window's frame holds the second window's frame: one frame of both)
  (a') a bare window of 1920 x 1080
  (e) 500 tracks of 200 clips (big_session_tool) playing at 1920 x 1080, zoomed to fit

For each: the frames sampled, the median and 90th percentile of the frame's time (from
the start of its input to the swap), the ratio of the median to the bare window of the
same size (run before and again after the program's cases, the mean of the two: a
virtual machine's speed drifts over the minutes a run takes), the process's CPU time per frame (the renderer runs on the drawing thread, so
this counts it too, and it does not grow with other load on the core as wall time does),
our own CPU per frame (building the draw data and finding what changed, on the drawing
thread), the draw commands made and handed to the renderer, the vertices, and the part of
the window repainted. The load average is printed before and after.

usage: bench/app/frame_cost.py <build folder> [--core N] [--x-core M] [--seconds S] [--perf FOLDER]
                               [--shots FOLDER] [--only a,b,c,d,f,e]
--shots writes screenshots: the demo stopped after start-up ("still.png", the same
picture in every build), playing ("playing.png"), with the mix window ("mix.png") and
the big session playing ("big.png"). Needs Xvfb, taskset and the release build's
zadoziv, bench/app/bare_window and bench/app/big_session_tool. A benchmark to run by
hand; no test runs it."""
import argparse, json, os, shutil, socket, statistics, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "app"))
import launch  # noqa: E402
import cost_records  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("build")
ap.add_argument("--core", default="2")
ap.add_argument("--x-core", default=None)
ap.add_argument("--seconds", type=float, default=8)
ap.add_argument("--shots", default=None)
ap.add_argument("--only", default="a,b,c,d,f,e")
ap.add_argument("--perf", default=None, help="records a perf profile of (c) and (e) into FOLDER/c.data, e.data")
args = ap.parse_args()
only = set(args.only.split(","))
x_core = args.x_core or str((int(args.core) + 1) % os.cpu_count())
exe = os.path.join(args.build, "zadoziv")
bare_exe = os.path.join(args.build, "bench", "app", "bare_window")
big_tool = os.path.join(args.build, "bench", "app", "big_session_tool")
scratch = tempfile.mkdtemp(prefix="frame-cost-")


def loadavg():
    return open("/proc/loadavg").read().split()[:3]


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start_x():
    r, w = os.pipe()
    x = subprocess.Popen(["taskset", "-c", x_core, "Xvfb", "-displayfd", str(w), "-screen", "0", "2560x1440x24",
                          "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    return x, ":" + number.decode().strip()


xvfb, display = start_x()
ENV = dict(os.environ, DISPLAY=display, LP_NUM_THREADS="0", ZADOZIV_LOG="warn,zadoziv::gui::frame=trace",
           HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch, SDL_VIDEODRIVER="x11")
ENV.pop("WAYLAND_DISPLAY", None)


class Records(cost_records.Records):
    """The cost records of a process's standard error, stamped as they arrive."""

    def sample(self, pid, seconds):
        t0, c0 = time.monotonic(), cpu_seconds(pid)
        time.sleep(seconds)
        t1, c1 = time.monotonic(), cpu_seconds(pid)
        return summary(self.between(t0, t1), (c1 - c0) * 1000)


def summary(rows, cpu_ms):
    if not rows:
        return None
    total = sorted(r[0] + r[3] for r in rows)
    med = lambda i: statistics.median(r[i] for r in rows)
    return {"frames": len(rows), "median": statistics.median(total), "p90": total[int(len(total) * 0.9)],
            "process_cpu": cpu_ms / len(rows), "own_cpu": statistics.median(r[1] + r[2] for r in rows),
            "build": med(0), "damage": med(2), "render": med(3), "commands": med(4), "drawn": med(5), "vertices": med(6), "repainted": med(9)}


def bare(size):
    p = subprocess.Popen(["taskset", "-c", args.core, bare_exe, *map(str, size)], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, env=ENV)
    rec = Records(p.stderr)
    time.sleep(2)
    out = rec.sample(p.pid, args.seconds)
    p.terminate()
    p.wait(timeout=30)
    return out


class Program(launch.Client):
    def __init__(self, extra, config=None):
        env = dict(ENV, ZADOZIV_CONFIG_DIR=config or "")
        if config is None:
            env["ZADOZIV_NO_PREFS"] = ""
        super().__init__(["taskset", "-c", args.core, exe, "--no-audio", "--control", "0", *extra], env,
                         stderr=subprocess.PIPE, timeout=600)
        self.rec = Records(self.p.stderr)

    def sample(self, seconds=None, profile=None):
        perf = None
        if args.perf and profile:
            os.makedirs(args.perf, exist_ok=True)
            perf = subprocess.Popen(["perf", "record", "-q", "-g", "-o", os.path.join(args.perf, profile + ".data"),
                                     "-p", str(self.p.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = self.rec.sample(self.p.pid, seconds or args.seconds)
        if perf:
            perf.send_signal(2)
            perf.wait(timeout=60)
        return out


def shot(program, name):
    """With --shots: the program's screenshot into that folder."""
    if args.shots:
        program.call("ui.screenshot", {"path": os.path.join(scratch, name)})
        shutil.copy(os.path.join(scratch, name), args.shots)


results = {}
print(f"load average before: {' '.join(loadavg())}", flush=True)
if "a" in only:
    results["a"] = bare((1600, 1000))
if only & {"b", "c", "d", "f"}:
    demo = Program(["--demo"])
    time.sleep(3)
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    if "b" in only:
        results["b"] = demo.sample(max(args.seconds, 8))
    shot(demo, "still.png")
    demo.run("transport.play")
    time.sleep(1)
    if "c" in only:
        results["c"] = demo.sample(profile="c")
    shot(demo, "playing.png")
    if "d" in only:
        demo.run("transport.stop")
        demo.run("window.mix")
        demo.run("transport.play")
        time.sleep(1)
        results["d"] = demo.sample()
        shot(demo, "mix.png")
    if "f" in only:
        demo.run("transport.stop")
        demo.run("window.edit")
        demo.run("window.mix_separate", {"value": True})
        demo.run("transport.play")
        time.sleep(2)
        results["f"] = demo.sample()
        demo.run("window.mix_separate", {"value": False})
    demo.run("transport.stop")
    demo.quit()
    if "a" in only:
        results["a2"] = bare((1600, 1000))
if "e" in only:
    results["a'"] = bare((1920, 1080))
    made = subprocess.run([big_tool, scratch], capture_output=True, text=True, check=True).stdout.strip()
    config = os.path.join(scratch, "cfg")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "ui.json"), "w") as f:
        json.dump({"window_size": [1920, 1080]}, f)
    big = Program([made], config=config)
    for _ in range(600):
        if big.call("ui.inspect").get("window_size") == [1920.0, 1080.0] and big.call("session.inspect")["tracks"]:
            break
        time.sleep(0.5)
    big.run("view.zoom_fit")
    time.sleep(3)
    big.run("transport.play")
    time.sleep(2)
    results["e"] = big.sample(profile="e")
    shot(big, "big.png")
    big.run("transport.stop")
    big.quit()
    results["a'2"] = bare((1920, 1080))
print(f"load average after:  {' '.join(loadavg())}")

names = {"a": "(a) bare window 1600x1000", "b": "(b) demo idle", "c": "(c) demo playing",
         "d": "(d) demo playing, mix window", "f": "(f) demo playing, two windows", "a2": "(a) bare window, again", "a'": "(a') bare window 1920x1080",
         "e": "(e) 500x200 playing 1920x1080", "a'2": "(a') bare window, again"}


def bare_median(first, again):
    """The bare window's median for the ratios: the mean of its runs before and after."""
    runs = [results[k]["median"] for k in (first, again) if results.get(k)]
    return sum(runs) / len(runs) if runs else None


print(f"{'':32} {'frames':>6} {'median':>8} {'p90':>8} {'x bare':>7} {'proc CPU':>9} {'own CPU':>8} "
      f"{'build':>7} {'damage':>7} {'render':>7} {'commands':>9} {'drawn':>7} {'vertices':>9} {'repaint':>8}")
for key in ["a", "b", "c", "d", "f", "a2", "a'", "e", "a'2"]:
    r = results.get(key)
    if not r:
        continue
    base = bare_median("a'", "a'2") if key in ("a'", "e", "a'2") else bare_median("a", "a2")
    ratio = f"{r['median'] / base:.2f}" if base else "-"
    print(f"{names[key]:32} {r['frames']:>6} {r['median']:>6.2f}ms {r['p90']:>6.2f}ms {ratio:>7} "
          f"{r['process_cpu']:>7.2f}ms {r['own_cpu']:>6.2f}ms {r['build']:>5.2f}ms {r['damage']:>5.2f}ms {r['render']:>5.2f}ms {r['commands']:>9.0f} {r['drawn']:>7.0f} "
          f"{r['vertices']:>9.0f} {r['repainted']:>7.1f}%")
xvfb.terminate()
xvfb.wait(timeout=30)
shutil.rmtree(scratch, ignore_errors=True)
