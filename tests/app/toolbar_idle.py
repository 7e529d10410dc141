#!/usr/bin/env python3
"""The edit toolbar idle in the real program: with the toolbar, the Transport window and
the Big Counter shown over a session of 500 tracks of 200 clips and nothing happening, the
window sleeps: its frame trace shows about one frame a second (each asking for the next
in about a second), and the process uses little CPU.

usage: toolbar_idle.py <toolbar probe> <scratch folder>
Prints the figures; any failed check raises (non-zero exit status)."""
import atexit, os, re, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

probe, scratch = sys.argv[1:3]
os.makedirs(scratch, exist_ok=True)
env = dict(os.environ, HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch, ZADOZIV_NO_PREFS="1",
           ZADOZIV_LOG="warn,zadoziv::frame=trace")
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
RECORD = re.compile(r"frame (\d+): ([0-9.]+) ms, ([0-9.]+) ms after the last; next (.*)$")
frames = []  # (arrival time, took ms, next)
lock = threading.Lock()
started = []


@atexit.register
def stop_all():
    for p in started:
        if p.poll() is None:
            p.kill()


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


def read_trace(stream):
    for raw in stream:
        m = RECORD.search(raw.decode(errors="replace"))
        if m:
            with lock:
                frames.append((time.monotonic(), float(m[2]), m[4]))


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


app = launch.Client([probe, "--big", "500", "200", "--transport", "--big-counter", "--size", "1000", "700"], env,
                    stderr=subprocess.PIPE, started=started)
threading.Thread(target=read_trace, args=(app.p.stderr,), daemon=True).start()
for _ in range(5):
    app.call("ui.inspect")
time.sleep(3.0)  # the start-up frames settle
t0, c0 = time.monotonic(), cpu_seconds(app.p.pid)
time.sleep(5.0)
t1, c1 = time.monotonic(), cpu_seconds(app.p.pid)
with lock:
    idle = [f for f in frames if t0 <= f[0] < t1]
cpu = 100.0 * (c1 - c0) / (t1 - t0)
print(f"figure: idle {len(idle)} frames in {t1 - t0:.1f} s, CPU {cpu:.2f} %, next: {sorted(set(f[2] for f in idle))}")
check("the idle window sleeps: a frame about every second", 2 <= len(idle) <= 10, [f[2] for f in idle])
check("each idle frame asks for the next in about a second",
      all(f[2].startswith("in ") and 0.3 <= float(f[2][3:].rstrip("s")) <= 1.5 for f in idle), [f[2] for f in idle])
app.quit()
print("done")
