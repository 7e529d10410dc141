#!/usr/bin/env python3
"""The program's frames as its per-frame trace records show them, under an X server.

usage: frames.py <zadoziv executable> <scratch folder>
Checks that an idle window draws about once a second and that frames come at once
while control requests or screenshots wait; prints the time to the first frame, the
idle CPU use and the frame times. Any failed check raises (non-zero exit status)."""
import json, os, re, socket, statistics, subprocess, sys, threading, time

exe, scratch = sys.argv[1], sys.argv[2]
env = dict(os.environ, ZADOZIV_CONFIG_DIR=os.path.join(scratch, "cfg"), HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch,
           ZADOZIV_LOG="warn,zadoziv::frame=trace")
env.pop("ZADOZIV_NO_PREFS", None)
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
RECORD = re.compile(r"frame (\d+): ([0-9.]+) ms, ([0-9.]+) ms after the last; next (.*)$")

frames = []  # (arrival time, number, took ms, next, ms after the last)
lock = threading.Lock()


def read_trace(stream):
    for raw in stream:
        m = RECORD.search(raw.decode(errors="replace").rstrip())
        if m:
            with lock:
                frames.append((time.monotonic(), int(m[1]), float(m[2]), m[4], float(m[3])))


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


def frames_between(t0, t1):
    with lock:
        return [f for f in frames if t0 <= f[0] < t1]


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


started = time.monotonic()
p = subprocess.Popen([exe, "--no-audio", "--control", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
threading.Thread(target=read_trace, args=(p.stderr,), daemon=True).start()
line = p.stdout.readline().decode()
assert line.startswith("ZADOZIV_CONTROL_PORT="), line
port = int(line.strip().split("=")[1])
while not frames_between(0, float("inf")) and time.monotonic() - started < 60:
    time.sleep(0.005)
first = frames[0][0] - started
check("first frame traced", frames[0][1] == 1)

# Idle: after the start-up frames settle, about one frame a second and little CPU.
time.sleep(2.0)
t0, c0 = time.monotonic(), cpu_seconds(p.pid)
time.sleep(5.0)
t1, c1 = time.monotonic(), cpu_seconds(p.pid)
idle = frames_between(t0, t1)
# A wake is a frame that follows a quiet stretch; the window loop may add a frame or two
# right after it for hover and popups to settle.
wakes = [f for f in idle if f[4] > 100]
check("idle window wakes about once a second", 2 <= len(wakes) <= 8, [f[4] for f in idle])
check("a few frames per wake at most", len(idle) <= 3 * len(wakes) + 3, len(idle))
# The wait asked for is the rest of the second; a frame drawn late on a loaded machine asks
# for less.
check("idle frames ask for the next within about a second",
      all(f[3].startswith("in ") and 0.3 <= float(f[3][3:].rstrip("s")) <= 1.5 for f in idle), [f[3] for f in idle])
idle_cpu = 100.0 * (c1 - c0) / (t1 - t0)

# Requests and screenshots are answered at once, not at the next idle frame.
s = socket.create_connection(("127.0.0.1", port), timeout=60)
f = s.makefile("rwb")


def call(obj):
    f.write((json.dumps(obj) + "\n").encode())
    f.flush()
    return json.loads(f.readline())


t2 = time.monotonic()
for i in range(10):
    assert call({"id": i, "method": "ui.inspect"})["ok"]
t3 = time.monotonic()
check("ten requests in a row take far less than ten idle seconds", t3 - t2 < 5.0, t3 - t2)
shot = call({"id": "shot", "method": "ui.screenshot"})
t4 = time.monotonic()
check("screenshot answered at once", shot["ok"] and t4 - t3 < 3.0, t4 - t3)
# Eleven answers need frames of their own. A record is stamped when the reader thread
# gets it, which on a loaded machine trails its frame: give the last ones half a second.
time.sleep(0.5)
busy = frames_between(t2, t4 + 0.5)
check("frames ran while requests waited", len(busy) >= 5, len(busy))
check("at least one frame asked for the next at once", any(fr[3] == "at once" for fr in busy), [fr[3] for fr in busy])

took = sorted(fr[2] for fr in frames)
call({"id": "q", "method": "app.quit"})
check("exit status 0", p.wait(timeout=60) == 0)
print(f"time to first frame: {first * 1000:.0f} ms")
print(f"idle: {len(wakes)} wakes, {len(idle)} frames in {t1 - t0:.1f} s, CPU {idle_cpu:.2f} %")
print(f"frame work (hook to end of drawing): p50 {statistics.median(took):.2f} ms, "
      f"p99 {took[min(len(took) - 1, int(len(took) * 0.99))]:.2f} ms, max {took[-1]:.2f} ms over {len(took)} frames")
print(f"ten request round trips: {(t3 - t2) * 1000:.0f} ms; screenshot: {(t4 - t3) * 1000:.0f} ms")
print("done")
