#!/usr/bin/env python3
"""What zooming costs the program over one track of 100,000 touching clips (2,000 samples
each, made by big_session_tool), in a window of 1920 x 1080 with Mesa's software renderer
under an Xvfb server of its own, the program pinned to one core (taskset). Zoomed to fit,
every clip is narrower than a point (about 1.2e5 samples a point).

Measured from the facade's per-frame cost records (target "zadoziv::gui::frame") and the
process's memory (/proc/PID/status):
  - the first frame after each of ZOOMS zoom changes (alternately out and back in, all
    past 1e5 samples a point): its build time (the application's and the toolkit's
    drawing), render time and vertices;
  - the steady frame while playing at the last zoom (median build and render times);
  - the resident memory (VmRSS, and its anonymous part RssAnon) after opening, at its
    highest while zooming, and after the zoom goes back to one second on screen and some
    frames are drawn there, zoomed in twelve steps (what the process gives back).

usage: bench/app/zoom_cost.py <build folder> [--core N] [--zooms N] [--exe PROGRAM]
A benchmark to run by hand; no test runs it."""
import argparse, os, shutil, statistics, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "app"))
import launch  # noqa: E402
from cost_records import Records  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("build")
ap.add_argument("--core", default="2")
ap.add_argument("--zooms", type=int, default=6)
ap.add_argument("--exe", default=None, help="the program to measure (default: the build's zadoziv)")
args = ap.parse_args()
exe = args.exe or os.path.join(args.build, "zadoziv")
tool = os.path.join(args.build, "bench", "app", "big_session_tool")
scratch = tempfile.mkdtemp(prefix="zoom-cost-")


def memory(pid):
    fields = {}
    for line in open(f"/proc/{pid}/status"):
        key, _, value = line.partition(":")
        if key in ("VmRSS", "RssAnon"):
            fields[key] = int(value.split()[0]) / 1024
    return fields


def find_key(value, key):
    """The first value of `key` anywhere in a JSON value."""
    if isinstance(value, dict):
        if key in value:
            return value[key]
        value = list(value.values())
    if isinstance(value, list):
        for v in value:
            found = find_key(v, key)
            if found is not None:
                return found
    return None


def settle(rec, quiet=1.5, seconds=60):
    """Waits until no frame has been drawn for `quiet` seconds (opening the session takes
    frames of its own)."""
    end = time.monotonic() + seconds
    n, since = rec.count(), time.monotonic()
    while time.monotonic() < end and time.monotonic() - since < quiet:
        time.sleep(0.1)
        if rec.count() != n:
            n, since = rec.count(), time.monotonic()


def wait_frame(rec, n, seconds=120):
    """The first frame record after the n-th."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        rows = rec.since(n)
        if rows:
            return rows[0]
        time.sleep(0.01)
    raise RuntimeError("no frame")


xvfb, display = launch.start_x_server(2560, 1440)
made = subprocess.run([tool, scratch, "1", "100000", "2000"], capture_output=True, text=True, check=True).stdout.strip()
config = os.path.join(scratch, "cfg")
os.makedirs(config)
with open(os.path.join(config, "ui.json"), "w") as f:
    f.write('{"window_size": [1920, 1080]}')
env = dict(os.environ, DISPLAY=display, LP_NUM_THREADS="0", ZADOZIV_LOG="warn,zadoziv::gui::frame=trace", HOME=scratch,
           ZADOZIV_CONTROL_ROOT=scratch, ZADOZIV_CONFIG_DIR=config, SDL_VIDEODRIVER="x11")
env.pop("WAYLAND_DISPLAY", None)
program = launch.Client(["taskset", "-c", args.core, exe, "--no-audio", "--control", "0", made], env,
                        stderr=subprocess.PIPE, timeout=600)
rec = Records(program.p.stderr)
for _ in range(600):
    if program.call("ui.inspect").get("window_size") == [1920.0, 1080.0] and program.call("session.inspect")["tracks"]:
        break
    time.sleep(0.5)
settle(rec)
opened = memory(program.p.pid)
peak = dict(opened)
firsts = []
for i in range(args.zooms):
    n = rec.count()
    program.run("view.zoom_fit" if i % 2 == 0 else "view.zoom_out")
    spp = find_key(program.call("session.inspect", {"detail": "full"}), "samples_per_px") if i == 0 else None
    row = wait_frame(rec, n)
    firsts.append(row)
    settle(rec, quiet=0.5)
    now = memory(program.p.pid)
    peak = {k: max(peak[k], now[k]) for k in peak}
    if spp:
        print(f"zoomed to fit: {spp:.0f} samples a point")
program.run("transport.play")
time.sleep(1)
n = rec.count()
time.sleep(5)
steady = rec.since(n)
program.run("transport.stop")
zoomed_out = memory(program.p.pid)
for _ in range(12):
    program.run("view.zoom_in")
program.run("transport.play")
time.sleep(4)
program.run("transport.stop")
time.sleep(1)
zoomed_in = memory(program.p.pid)
program.quit()
xvfb.terminate()
xvfb.wait(timeout=30)
shutil.rmtree(scratch, ignore_errors=True)

print("first frame after a zoom change:")
for i, r in enumerate(firsts):
    print(f"  {i + 1}: build {r[0]:8.1f} ms (CPU {r[1]:8.1f} ms), damage {r[2]:6.1f} ms, render {r[3]:8.1f} ms, "
          f"vertices {int(r[6])}")
if steady:
    med = lambda k: statistics.median(r[k] for r in steady)
    print(f"steady (playing, {len(steady)} frames): build {med(0):.2f} ms (CPU {med(1):.2f} ms), damage {med(2):.2f} ms, "
          f"render {med(3):.2f} ms, vertices {med(6):.0f}")
for name, m in [("opened", opened), ("highest while zooming", peak), ("zoomed out, after playing", zoomed_out),
                ("zoomed in again", zoomed_in)]:
    print(f"memory {name:28} VmRSS {m['VmRSS']:8.0f} MB, RssAnon {m['RssAnon']:8.0f} MB")
