#!/usr/bin/env python3
"""The probe's lanes under an X server (probe_lanes.cpp): a clip dragged with the grabber,
insertion points clicked (and a Shift-click extending them), an automation point set with
the pencil, a gain badge dragged (one undo step; Control pressed alone in the middle
of a drag, then let go, changes its rate from then on), a clip deleted from the context menu and,
in Spot mode, a time typed into the Spot fields; over the control channel and as real X
input (xdotool), giving the same session and the same picture. The channel's screenshot
equals the X server's capture; the gain overlay, the automation curves and the grid lines
over tinted lanes match their golden pictures in both looks; an idle window sleeps.

usage: lanes.py <probe executable> <scratch folder> <goldens folder> [--write-goldens]
Any failed check raises (non-zero exit status)."""
import json, os, re, shutil, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

exe, scratch, golden_dir = sys.argv[1], sys.argv[2], sys.argv[3]
write_goldens = "--write-goldens" in sys.argv
env = dict(os.environ, ZADOZIV_NO_PREFS="", HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch)
# A quit over the channel keeps a changed session's autosave, which the next start would
# offer to recover: every start here begins without one.
AUTOSAVES = os.path.join(scratch, ".config", "Dazuvoda Ridoz", "Autosave")
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")

# The page: the timeline starts at x 160 with 600 samples a point; rows of 80 points from
# y 40, 84 apart: Guitar (clips "Riff" at x 240-400 and "Chorus" at 560-760 with a gain
# badge at x 564-573, y 104-117), Vocal (a volume lane), Keys, Bass ("Line" at 660-860), Pan.
X0, SPP = 160, 600


def sample(x):
    return (x - X0) * SPP


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


class Probe(launch.Client):
    def __init__(self, *args, extra_env=None):
        shutil.rmtree(AUTOSAVES, ignore_errors=True)
        super().__init__([exe, "--lanes", *args], dict(env, **(extra_env or {})), stderr=subprocess.PIPE if extra_env else subprocess.DEVNULL)

    def settle(self):
        self.drain(8)
        time.sleep(0.15)

    def status(self):
        return dict(re.findall(r"(\w+) (\S+)", self.call("ui.inspect")["status"]))

    def status_when(self, ready, seconds=10):
        """The status once `ready` holds of it, or the last one read after `seconds`: under
        load the page's status line can trail the step by a frame or two."""
        end = time.monotonic() + seconds
        while True:
            s = self.status()
            if ready(s) or time.monotonic() > end:
                return s
            time.sleep(0.05)

    def session(self):
        return self.call("session.inspect", {"detail": "full"})

    def shot(self, name):
        return self.screenshot(os.path.join(scratch, name + ".png"))

    def theme(self, look):
        assert self.run("ui.theme", {"mode": look}) == {"mode": look}
        self.settle()


def track(session, name):
    return next(t for t in session["tracks"] if t["name"] == name)


def clips(session, name):
    return {c["name"]: c for c in track(session, name)["clips"]}


# ---------------------------------------------------------------------------
# The gestures, as steps both drivers can take. Each step: ("drag", x, y, to_x, to_y),
# ("click", x, y, modifiers), ("right", x, y), ("menu", n) (the n-th entry of the open
# menu), ("enter",) (the open dialog's confirmation), ("text", s), ("command", id, params),
# ("press", x, y), ("move", x, y), ("release", x, y) (the primary button held over moves),
# ("keydown", m), ("keyup", m) (a modifier key alone).
GESTURES = [
    ("grab a clip", [("drag", 300, 105, 360, 105)]),
    ("insertion point", [("click", 200, 310, ""), ("click", 260, 310, "shift")]),
    ("pencil point", [("command", "edit.tool", {"tool": "pencil"}), ("click", 400, 164, ""),
                      ("command", "edit.tool", {"tool": "smart"})]),
    ("gain badge", [("drag", 568, 110, 568, 60)]),
    # Control pressed after the first 20 points and let go after 20 more, the pointer still.
    ("gain badge, Ctrl in the middle", [("press", 568, 110), ("move", 568, 130), ("keydown", "ctrl"), ("move", 568, 150),
                                        ("keyup", "ctrl"), ("move", 568, 170), ("release", 568, 170)]),
    ("menu delete", [("right", 760, 340), ("menu", 8)]),
    ("spot", [("command", "edit.mode", {"mode": "spot"}), ("click", 700, 110, ""), ("text", "400000"), ("enter",)]),
]


def channel_step(c, step):
    kind = step[0]
    if kind == "drag":
        c.call("ui.drag", {"x": step[1], "y": step[2], "to_x": step[3], "to_y": step[4]})
    elif kind == "click":
        c.call("ui.click", {"x": step[1], "y": step[2], **({step[3]: True} if step[3] else {})})
    elif kind == "right":
        c.call("ui.click", {"x": step[1], "y": step[2], "button": "right"})
    elif kind == "menu":
        x, y = menu_entry(c, step[1])
        c.call("ui.click", {"x": x, "y": y})
    elif kind == "enter":
        c.call("ui.key", {"key": "Enter"})
    elif kind == "text":
        c.call("ui.text", {"text": step[1]})
    elif kind == "command":
        c.run(step[1], step[2])
    elif kind in ("press", "move", "release"):
        c.call("ui." + kind, {"x": step[1], "y": step[2]})
    elif kind in ("keydown", "keyup"):
        c.call("ui.press" if kind == "keydown" else "ui.release", {"key": step[1]})
    c.settle()


def menu_entry(c, n):
    entries = c.status()["menu"].split(";")
    assert len(entries) == 9, entries
    return [round(float(v)) for v in entries[n].split(",")]


# Over the channel, checking each gesture's effect.
c = Probe()
c.settle()
before = c.session()
check("the page's session", sorted(clips(before, "Guitar")) == ["Chorus", "Riff"], clips(before, "Guitar"))
undo_before = len(c.run("engine.history")["undo"])

channel_step(c, GESTURES[0][1][0])
s = c.session()
check("the grabber moves the clip by the drag", clips(s, "Guitar")["Riff"]["start"] == 48000 + 60 * SPP,
      clips(s, "Guitar")["Riff"])
check("the gesture ended on release", c.call("ui.inspect")["gesture"] is None)

for step in GESTURES[1][1]:
    channel_step(c, step)
s = c.session()
check("a click places the insertion, a Shift-click extends it on the clicked track",
      s["selection"] == {"clips": [], "start": sample(200), "end": sample(260), "tracks": [track(s, "Bass")["id"]]},
      s["selection"])

for step in GESTURES[2][1]:
    channel_step(c, step)
s = c.session()
lane = next(l for l in track(s, "Vocal")["automation"] if l["param"] in ("Volume", {"Volume": None}) or "olume" in json.dumps(l["param"]))
point = [p for p in lane["points"] if (p[0] if isinstance(p, list) else p["at"]) == sample(400)]
check("the pencil sets a point at the clicked value", len(point) == 1 and abs(
    (point[0][1] if isinstance(point[0], list) else point[0]["value"]) - (-24.0)) < 1e-4, lane["points"])

undo = len(c.run("engine.history")["undo"])
channel_step(c, GESTURES[3][1][0])
s = c.session()
check("the gain badge drag is one undo step", len(c.run("engine.history")["undo"]) == undo + 1)
check("and raises the gain", clips(s, "Guitar")["Chorus"]["gain_db"] > -6, clips(s, "Guitar")["Chorus"])


def gain_position(db):
    """The clip-gain fader's position of a gain: -36 dB at a quarter, +36 dB at the top."""
    db = min(max(db, -144.0), 36.0)
    return 0.25 + 0.75 * (db + 36) / 72 if db >= -36 else 0.25 * (1 - ((-db - 36) / 108) ** (2 / 3))


def position_gain(p):
    return (p - 0.25) / 0.75 * 72 - 36 if p >= 0.25 else -108 * (1 - 4 * p) ** 1.5 - 36


before = clips(s, "Guitar")["Chorus"]["gain_db"]
for step in GESTURES[4][1]:
    channel_step(c, step)
s = c.session()
# Down 20 points at full rate, 20 at a tenth with Control held, 20 at full rate again.
want = position_gain(gain_position(before) - 20 / 200 - 0.1 * 20 / 200 - 20 / 200)
check("Ctrl pressed alone in the middle of the gain drag: a tenth of the rate from then on, the full rate once let go",
      abs(clips(s, "Guitar")["Chorus"]["gain_db"] - want) < 1e-3, (clips(s, "Guitar")["Chorus"]["gain_db"], want))
check("and the drag is one undo step", len(c.run("engine.history")["undo"]) == undo + 2)

channel_step(c, GESTURES[5][1][0])
menu_status = c.status_when(lambda s: len(s["menu"].split(";")) == 9)
check("a right click opens the clip's menu", len(menu_status["menu"].split(";")) == 9, menu_status)
channel_step(c, GESTURES[5][1][1])
s = c.session()
check("Delete removes the clicked clip", clips(s, "Bass") == {}, clips(s, "Bass"))

channel_step(c, GESTURES[6][1][0])
channel_step(c, GESTURES[6][1][1])
check("a grabber click in Spot mode opens the Spot dialog", c.call("ui.inspect")["dialog"] == "spot")
spot_status = c.status_when(lambda s: s["text"] == "240000")
check("with the clip's start in the first field", spot_status["text"] == "240000", spot_status)
channel_step(c, GESTURES[6][1][2])
typed = c.status_when(lambda s: s["spot"] == "400000" and s["text"] == "400000")
check("typing replaces the field's whole text", typed["spot"] == "400000" and typed["text"] == "400000", typed)
channel_step(c, GESTURES[6][1][3])
s = c.session()
check("Enter moves the clip there", clips(s, "Guitar")["Chorus"]["start"] == 400000, clips(s, "Guitar")["Chorus"])
check("and closes the dialog", c.call("ui.inspect")["dialog"] is None)
channel_session, channel_status = c.session(), c.status()
channel_shot = c.shot("channel")
wid = launch.find_window("Dazuvoda Ridoz")
xcap = os.path.join(scratch, "xcapture.png")
subprocess.run(["import", "-window", wid, xcap], check=True)
check("the channel's screenshot equals the X capture", launch.compare_ae(channel_shot, xcap) == 0)
c.quit()

# As real input.
x = Probe()
x.settle()
wid = launch.find_window("Dazuvoda Ridoz")
subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)
    x.settle()


def x_step(step):
    kind = step[0]
    if kind == "drag":
        _, fx, fy, tx, ty = step
        xdo("mousemove", "--window", wid, fx, fy)
        xdo("mousedown", 1)
        for i in range(1, 9):
            xdo("mousemove", "--window", wid, round(fx + (tx - fx) * i / 8), round(fy + (ty - fy) * i / 8))
        xdo("mouseup", 1)
    elif kind == "click":
        xdo("mousemove", "--window", wid, step[1], step[2])
        if step[3]:
            xdo("keydown", step[3])
        xdo("click", 1)
        if step[3]:
            xdo("keyup", step[3])
    elif kind == "right":
        xdo("mousemove", "--window", wid, step[1], step[2])
        xdo("click", 3)
    elif kind == "menu":
        mx, my = menu_entry(x, step[1])
        xdo("mousemove", "--window", wid, mx, my)
        xdo("click", 1)
    elif kind == "enter":
        xdo("key", "--window", wid, "Return")
    elif kind == "text":
        xdo("type", "--window", wid, step[1])
    elif kind == "command":
        x.run(step[1], step[2])
        x.settle()
    elif kind in ("press", "move", "release"):
        xdo("mousemove", "--window", wid, step[1], step[2])
        if kind != "move":
            xdo("mousedown" if kind == "press" else "mouseup", 1)
    elif kind in ("keydown", "keyup"):
        xdo(kind, step[1])


for _, steps in GESTURES:
    for step in steps:
        x_step(step)
xdo("mousemove", "--window", wid, 5, 590)
x_session, x_status = x.session(), x.status()
x_shot = x.shot("xinput")
x.quit()
check("the same session as over the channel", x_session == channel_session,
      launch.differences(x_session, channel_session))
check("the same status", x_status == channel_status, f"{x_status} vs {channel_status}")
check("the same picture", launch.compare_ae(channel_shot, x_shot) == 0, launch.compare_ae(channel_shot, x_shot))

# Goldens: the gain overlay at rest, the automation curves and points, the grid lines
# over tinted lanes, in both looks.
CROPS = {"gain-overlay": "50x236+875+333", "automation": "400x80+160+124", "grid-lines": "480x80+160+292"}
for look in ("dark", "light"):
    g = Probe("--overlay")
    g.theme(look)
    g.call("ui.move", {"x": 5, "y": 590})
    g.settle()
    shot = g.shot("golden_" + look)
    g.quit()
    for name, geometry in CROPS.items():
        crop = os.path.join(scratch, f"{name}-{look}.png")
        subprocess.run(["convert", shot, "-crop", geometry, "+repage", "-alpha", "off", crop], check=True)
        golden = os.path.join(golden_dir, f"lanes-{name}-{look}.png")
        if write_goldens:
            os.makedirs(golden_dir, exist_ok=True)
            subprocess.run(["cp", crop, golden], check=True)
        w, h = (int(v) for v in geometry.split("+")[0].split("x"))
        ae = launch.compare_ae(golden, crop, "2%")
        check(f"golden {name} ({look})", 0 <= ae <= 0.001 * w * h, ae)

# Idle: the window sleeps (no more than about a frame a second).
RECORD = re.compile(r"frame (\d+): ([0-9.]+) ms, ([0-9.]+) ms after the last; next (.*)$")
frames = []
q = Probe(extra_env={"ZADOZIV_LOG": "warn,zadoziv::frame=trace"})


def read_trace(stream):
    for raw in stream:
        m = RECORD.search(raw.decode(errors="replace").rstrip())
        if m:
            frames.append((time.monotonic(), float(m[3]), m[4]))


threading.Thread(target=read_trace, args=(q.p.stderr,), daemon=True).start()
q.settle()
time.sleep(2.0)
t0 = time.monotonic()
time.sleep(5.0)
idle = [f for f in frames if f[0] >= t0]
check("idle: at most about a frame a second", len(idle) <= 6, [(round(f[1]), f[2]) for f in idle])
q.quit()
print(f"idle: {len(idle)} frames in 5 s")
print("done")
