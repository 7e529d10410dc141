#!/usr/bin/env python3
"""The MIDI editor panel in the program (the probe's "--window" page) under an X server:
Pencil clicks on C, E and G, a note dragged a quarter later and two rows up, a velocity
drawn as one undo step and a selected note moved by the arrow keys, over the control
channel and as real X input (xdotool), giving the same notes; a velocity stroke across the
notes as one undo step; the channel's screenshot equals the X capture; pictures of both looks at a
small and a large window for looking at; goldens of the panel mid-drag; the frame time
of a 10,000-note clip on one core.

usage: midi_editor.py <zadoziv_probe executable> <scratch folder> <goldens folder> [--write-goldens] [--frames]
Any failed check raises (non-zero exit status)."""
import json, os, random, re, shutil, statistics, struct, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

exe, scratch, golden_dir = sys.argv[1], sys.argv[2], sys.argv[3]
write_goldens = "--write-goldens" in sys.argv
measure_frames = "--frames" in sys.argv
env = dict(os.environ, HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch, ZADOZIV_CONFIG_DIR=os.path.join(scratch, "cfg"))
env.pop("ZADOZIV_NO_PREFS", None)
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
os.makedirs(scratch, exist_ok=True)
TITLE = "Dazuvoda Ridoz"
RATE = 48000
BAR = 2 * RATE  # 120 bpm, 4/4


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


class Program(launch.Client):
    def __init__(self, size=(1000, 700), trace=False, prefix=()):
        cfg = os.path.join(scratch, "cfg")
        shutil.rmtree(cfg, ignore_errors=True)
        os.makedirs(cfg)
        with open(os.path.join(cfg, "ui.json"), "w") as f:
            json.dump({"window_size": list(size)}, f)
        e = dict(env, ZADOZIV_LOG="warn,zadoziv::frame=trace") if trace else env
        super().__init__([*prefix, exe, "--window", "--size", str(size[0]), str(size[1])], e,
                         stderr=subprocess.PIPE if trace else subprocess.DEVNULL)

    def drag(self, a, b, **extra):
        """A drag over the channel from a point the pointer rests on first."""
        self.call("ui.move", {"x": a[0], "y": a[1]})
        self.settle()
        self.call("ui.drag", {"x": a[0], "y": a[1], "to_x": b[0], "to_y": b[1], **extra})
        self.settle()

    def settle(self, held=False):
        """Waits until the session and the editor stop changing (an injected gesture plays
        an event a frame, and a loaded machine draws frames slowly) and, unless a button
        is held on purpose, no drag is under way in the editor."""
        last = None
        for _ in range(40):
            for _ in range(6):
                self.call("ui.inspect")
            time.sleep(0.05)
            ed = self.call("ui.inspect")["midi_editor"]
            now = (ed, self.call("session.inspect", {"detail": "full"}))
            if now == last and (held or not ed["dragging"]):
                return
            last = now

    def editor(self):
        return self.call("ui.inspect")["midi_editor"]

    def shot(self, name):
        return self.screenshot(os.path.join(scratch, name + ".png"))

    def setup(self, midi_file=None):
        """A MIDI track with an empty one-bar clip (or the file's clip), selected; a 1/8
        grid, the Pencil, the MIDI editor panel shown."""
        if midi_file:
            self.run("file.import_midi", {"path": midi_file, "at": 0})
        else:
            self.run("track.new", {"kind": "midi"})
        s = self.call("session.inspect", {"detail": "full"})
        track = [t for t in s["tracks"] if t["kind"] in ("midi", "instrument")][0]
        if midi_file:
            clip = track["clips"][0]["id"]
        else:
            clip = self.run("midi.new_clip", {"track": track["id"], "start": 0, "end": BAR})["clip"]
        self.track, self.clip = track["id"], clip
        self.run("edit.select", {"clips": [clip]})
        self.run("view.grid", {"value": "1/8"})
        self.run("edit.tool", {"tool": "pencil"})
        self.run("window.midi_editor", {"value": True})
        self.settle()
        self.settle()

    def notes(self):
        c = self.run("clip.inspect", {"clip": self.clip})
        return [(n["pitch"], n["start"], n["length"], n["velocity"]) for n in c["note_list"]]

    def undo_steps(self):
        return len(self.run("engine.history")["undo"])


class Geometry:
    """The editor's geometry as the panel lays it out (a transcription of its rules)."""

    def __init__(self, ed, span):
        x0, y0, x1, y1 = ed["panel"]
        self.left, self.right, self.top, self.bottom = x0 + 48, x1 - 4, y0 + 22, y1 - 68
        self.lane_bottom = y1 - 2
        self.span, self.scroll = span, ed["scroll_y"]

    def x(self, tick):
        return self.left + tick * (self.right - self.left) / self.span

    def row(self, pitch):
        return (127 - pitch) * 9 + self.top - self.scroll

    def note_point(self, pitch, tick, dx=3):
        return self.x(tick) + dx, self.row(pitch) + 4.5

    def velocity_y(self, velocity):
        baseline = self.lane_bottom - 2
        return baseline - velocity / 127 * 58


STEPS = [(60, 0), (64, 480), (67, 960)]  # C3, E3, G3 at bar 1, a 1/8 grid apart


compare_ae = launch.compare_ae


def crop(path, rect, name):
    x0, y0, x1, y1 = [int(round(v)) for v in rect]
    out = os.path.join(scratch, name + ".png")
    subprocess.run(["convert", path, "-crop", f"{x1 - x0}x{y1 - y0}+{x0}+{y0}", "+repage", out], check=True)
    return out


def golden(path, name):
    """Compares the picture with its golden (at most 0.1 % of pixels off by more than 2 %),
    or writes it with --write-goldens."""
    g = os.path.join(golden_dir, name + ".png")
    if write_goldens or not os.path.exists(g):
        os.makedirs(golden_dir, exist_ok=True)
        shutil.copy(path, g)
        print("wrote golden", g)
        return
    w, h = [int(v) for v in subprocess.run(["identify", "-format", "%w %h", g], capture_output=True, text=True).stdout.split()]
    diff = compare_ae(path, g, "2%")
    check(f"golden {name}", 0 <= diff <= w * h / 1000, (diff, w * h))


# --- over the channel
c = Program()
c.setup()
g = Geometry(c.editor(), 3840)
check("the editor shows the new clip", c.editor()["clip"] == c.clip, c.editor())
for pitch, tick in STEPS:
    x, y = g.note_point(pitch, tick)
    c.call("ui.click", {"x": x, "y": y})
    c.settle()
check("three Pencil clicks add C, E and G a 1/8 apart", c.notes() == [(60, 0, 480, 100), (64, 480, 480, 100),
                                                                      (67, 960, 480, 100)], c.notes())
# E dragged a quarter later and two rows up.
ex, ey = g.note_point(64, 480, 20)
DRAG = (ex, ey, ex + g.x(960) - g.x(0), ey - 18)
c.drag(DRAG[:2], DRAG[2:])
check("the drag moved E to F# a quarter later", (66, 1440, 480, 100) in c.notes(), c.notes())
# A velocity drawn on C, from 30 up to 64: one undo step. (The channel hands a drag's moves
# to the program in one frame, so a stroke across several notes is drawn with real input
# below, where every move is a frame.)
undo = c.undo_steps()
VEL = (g.x(0) + 1, g.velocity_y(30), g.x(0) + 1, g.velocity_y(64))
c.drag(VEL[:2], VEL[2:])
check("the drag set C's velocity", c.notes()[0] == (60, 0, 480, 64), c.notes())
check("in one undo step", c.undo_steps() == undo + 1, (c.undo_steps(), undo))
# F# clicked (selected), then with the pointer over the roll Right moves it a 1/8 later and
# Shift+Up an octave up.
REST = (g.right - 30, g.top + 10)
fx, fy = g.note_point(66, 1440, 20)
c.call("ui.click", {"x": fx, "y": fy})
c.settle()
c.call("ui.move", {"x": REST[0], "y": REST[1]})
c.call("ui.key", {"key": "Right"})
c.settle()
c.call("ui.key", {"key": "Up", "shift": True})
c.settle()
check("the arrow keys moved the selected note", (78, 1920, 480, 100) in c.notes(), c.notes())
channel_notes = c.notes()
c.call("ui.move", {"x": REST[0], "y": REST[1]})
c.settle()
channel_shot = c.shot("channel")
wid = launch.find_window(TITLE)
xcap = os.path.join(scratch, "xcapture.png")
subprocess.run(["import", "-window", wid, xcap], check=True)
ed = c.editor()
check("the channel's screenshot equals the X capture",
      compare_ae(crop(channel_shot, ed["panel"], "channel-panel"), crop(xcap, ed["panel"], "xcapture-panel")) == 0)
c.quit()

# --- the same as real input
x = Program()
x.setup()
wid = launch.find_window(TITLE)
subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)


def xdo(*args, held=False):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)
    x.settle(held)


def xdrag(a, b, steps=8, hold=None):
    xdo("mousemove", "--window", wid, round(a[0]), round(a[1]))
    xdo("mousedown", 1, held=True)
    for i in range(1, steps + 1):
        t = i / steps
        xdo("mousemove", "--window", wid, round(a[0] + (b[0] - a[0]) * t), round(a[1] + (b[1] - a[1]) * t),
            held=True)
    if hold:
        hold()
    xdo("mouseup", 1)


g = Geometry(x.editor(), 3840)
for pitch, tick in STEPS:
    px, py = g.note_point(pitch, tick)
    xdo("mousemove", "--window", wid, round(px), round(py))
    xdo("click", 1)
ex, ey = g.note_point(64, 480, 20)
mid = {}


def mid_drag():
    # The panel mid-drag, E shown at its new place, for the goldens.
    mid["shot"] = x.shot("mid-drag")
    mid["panel"] = x.editor()["panel"]


xdrag((ex, ey), (ex + g.x(960) - g.x(0), ey - 18), hold=mid_drag)
xdrag((VEL[0], VEL[1]), (VEL[2], VEL[3]))
xdo("mousemove", "--window", wid, round(fx), round(fy))
xdo("click", 1)
xdo("mousemove", "--window", wid, round(REST[0]), round(REST[1]))
xdo("key", "Right")
xdo("key", "shift+Up")
check("real input gives the same notes", x.notes() == channel_notes, (x.notes(), channel_notes))
# A stroke across the three notes, every move a frame: each velocity set, one undo step.
undo = x.undo_steps()
xdrag((g.x(1920) + 7, g.velocity_y(90)), (g.x(0) + 1, g.velocity_y(90)), steps=50)
vels = [n[3] for n in x.notes()]
check("the stroke set every velocity", len(set(vels)) == 1 and 88 <= vels[0] <= 92, x.notes())
check("the stroke is one undo step", x.undo_steps() == undo + 1, (x.undo_steps(), undo))
golden(crop(mid["shot"], mid["panel"], "mid-drag-panel"), "midi-editor-mid-drag-dark")
x.run("ui.theme", {"mode": "light"})
x.settle()
x.call("ui.move", {"x": REST[0], "y": REST[1]})
x.settle()
golden(crop(x.shot("light"), x.editor()["panel"], "light-panel"), "midi-editor-light")
x.quit()

# --- pictures to look at: both looks, a small and a large window
for size in ((900, 600), (1600, 1000)):
    for look in ("dark", "light"):
        v = Program(size=size)
        v.setup()
        g = Geometry(v.editor(), 3840)
        for pitch, tick in STEPS:
            px, py = g.note_point(pitch, tick)
            v.call("ui.click", {"x": px, "y": py})
        v.settle()
        v.call("ui.click", {"x": g.note_point(64, 480)[0], "y": g.note_point(64, 480)[1]})
        v.run("ui.theme", {"mode": look})
        v.call("ui.move", {"x": g.right - 30, "y": g.top + 10})
        v.settle()
        print("picture", v.shot(f"look-{look}-{size[0]}x{size[1]}"))
        v.quit()


# --- frame time of a 10,000-note clip on one core
def smf(path, notes):
    """A format-0 Standard MIDI File at 960 ticks a quarter note."""
    events = []
    for pitch, start, length, vel in notes:
        events.append((start, 1, bytes([0x90, pitch, vel])))
        events.append((start + length, 0, bytes([0x80, pitch, 0])))
    events.sort(key=lambda e: (e[0], e[1]))
    body, last = bytearray(), 0

    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.append((n & 0x7F) | 0x80)
            n >>= 7
        return bytes(reversed(out))
    for tick, _, data in events:
        body += vlq(tick - last) + data
        last = tick
    body += vlq(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 960) + b"MTrk" + struct.pack(">I", len(body)) + body)


if measure_frames:
    random.seed(7)
    big = os.path.join(scratch, "big.mid")
    smf(big, [(random.randint(24, 100), i * 120, 240, random.randint(20, 127)) for i in range(10000)])
    RECORD = re.compile(r"frame (\d+): ([0-9.]+) ms")
    frames = []
    env["LP_NUM_THREADS"] = "0"
    q = Program(size=(1600, 1000), trace=True, prefix=("taskset", "-c", "0"))

    def read_trace(stream):
        for raw in stream:
            m = RECORD.search(raw.decode(errors="replace"))
            if m:
                frames.append((time.monotonic(), float(m[2])))
    threading.Thread(target=read_trace, args=(q.p.stderr,), daemon=True).start()
    q.setup(big)
    check("10,000 notes", len(q.notes()) == 10000, len(q.notes()))
    # The edit window's view is scrolled past the clip, so that the frames show what the
    # editor costs (the lanes draw nothing).
    q.run("view.scroll", {"to": RATE * 60 * 30})
    q.settle()
    g = Geometry(q.editor(), 1)

    def cpu_seconds():
        fields = open(f"/proc/{q.p.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def measure(label):
        """Frame times as traced (the wall time of each frame, which on a shared core
        includes waiting for it) and the CPU time per frame: the process's CPU time over
        the frames less what it uses idle over as long (its other threads)."""
        time.sleep(1.0)
        t0, c0 = time.monotonic(), cpu_seconds()
        time.sleep(2.0)
        idle_rate = (cpu_seconds() - c0) / (time.monotonic() - t0)
        t0, c0 = time.monotonic(), cpu_seconds()
        for i in range(60):
            q.call("ui.move", {"x": g.left + 10 + i * 8, "y": g.top + 40 + (i % 7) * 9})
        time.sleep(0.3)
        took = [f[1] for f in frames if f[0] >= t0]
        busy = cpu_seconds() - c0 - idle_rate * (time.monotonic() - t0)
        print(f"frames {label} on one core: {len(took)}, traced median {statistics.median(took):.2f} ms, "
              f"CPU {1000 * busy / max(len(took), 1):.2f} ms a frame (idle {100 * idle_rate:.1f} % CPU)")

    measure("with the editor on the 10,000-note clip")
    q.run("window.midi_editor", {"value": False})
    q.settle()
    measure("without the editor")
    q.quit()
print("done")
