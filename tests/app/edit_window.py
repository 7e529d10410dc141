#!/usr/bin/env python3
"""The edit window in the program (the probe's "--window" page: the program with
edit_window::install) under an X server, on sox-made audio: "View > Edit
Window Views" items move the lanes by the columns' widths; a clip dragged to the next row
over the control channel and as real X input (xdotool) gives the same session and the
same picture; a right click on a track's header opens its menu, whose "Hide" hides the
track; the channel's screenshot equals the X capture; screenshots of both looks at a
small and a large window for looking at, goldens of the rows; an idle window sleeps.

usage: edit_window.py <zadoziv_probe executable> <scratch folder> <goldens folder> [--write-goldens]
Any failed check raises (non-zero exit status)."""
import json, os, shutil, socket, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

exe, scratch, golden_dir = sys.argv[1], sys.argv[2], sys.argv[3]
write_goldens = "--write-goldens" in sys.argv
env = dict(os.environ, HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch, ZADOZIV_CONFIG_DIR=os.path.join(scratch, "cfg"))
env.pop("ZADOZIV_NO_PREFS", None)
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
os.makedirs(scratch, exist_ok=True)
TITLE = "Dazuvoda Ridoz"


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


def sox(name, *effect):
    path = os.path.join(scratch, name)
    subprocess.run(["sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", *effect], check=True)
    return path


AUDIO = [sox("tone.wav", "2", "sine", "220", "sine", "330", "fade", "q", "0.2", "2", "0.5"),
         sox("noise.wav", "3", "pinknoise", "vol", "0.5"),
         sox("pluck.wav", "1.5", "pluck", "C3")]


class Program:
    def __init__(self, size=(1000, 700), trace=False):
        cfg = os.path.join(scratch, "cfg")
        shutil.rmtree(cfg, ignore_errors=True)
        os.makedirs(cfg)
        with open(os.path.join(cfg, "ui.json"), "w") as f:
            json.dump({"window_size": list(size)}, f)
        e = dict(env, ZADOZIV_LOG="warn,zadoziv::frame=trace") if trace else env
        self.p, self.s, self.f = launch.start([exe, "--window", "--size", str(size[0]), str(size[1])], e,
                                               stderr=subprocess.PIPE if trace else subprocess.DEVNULL)
        self.n = 0

    def call(self, method, params=None):
        self.n += 1
        self.f.write((json.dumps({"id": self.n, "method": method, "params": params or {}}) + "\n").encode())
        self.f.flush()
        r = json.loads(self.f.readline())
        assert r.get("ok"), r
        return r.get("result")

    def run(self, command, params=None):
        return self.call("command", {"command": command, "params": params or {}})

    def settle(self, held=False):
        # An injected drag plays one event a frame, and a loaded machine draws frames
        # slowly: wait until the session stops changing and, unless a button is held on
        # purpose, no gesture is under way.
        last = None
        for _ in range(40):
            launch.drain(self.call, 6)
            time.sleep(0.05)
            now = (self.call("ui.inspect").get("gesture"), self.call("session.inspect", {"detail": "full"}))
            if now == last and (held or now[0] is None):
                return
            last = now

    def wait_for_popup(self):
        # A menu measures itself for a frame before it shows: click an entry once it stands.
        for _ in range(100):
            if self.call("ui.inspect")["popup_open"]:
                break
            time.sleep(0.05)
        shown = self.call("ui.inspect")["frame_number"]
        for _ in range(100):
            if self.call("ui.inspect")["frame_number"] >= shown + 3:
                break
            time.sleep(0.02)

    def layout(self):
        return self.call("ui.inspect")["edit_layout"]

    def session(self):
        return self.call("session.inspect", {"detail": "full"})

    def shot(self, name):
        path = os.path.join(scratch, name + ".png")
        self.call("ui.screenshot", {"path": path})
        return path

    def quit(self):
        self.call("app.quit")
        assert self.p.wait(timeout=60) == 0

    def window(self):
        for _ in range(100):
            found = subprocess.run(["xdotool", "search", "--name", TITLE], capture_output=True, text=True).stdout.split()
            if found:
                return found[0]
            time.sleep(0.1)
        raise AssertionError("no window")

    def setup(self):
        self.run("file.import_audio", {"paths": AUDIO})
        self.run("view.zoom_set", {"samples_per_px": 400})
        self.run("view.scroll", {"to": 0})
        self.run("edit.select_none", {})
        self.settle()


def compare_ae(a, b, fuzz=None):
    args = ["compare", "-metric", "AE", "-alpha", "off"] + (["-fuzz", fuzz] if fuzz else []) + [a, b, "null:"]
    r = subprocess.run(args, capture_output=True, text=True)
    return float(r.stderr.split()[0]) if r.stderr.strip() else -1


def same_picture(a, b):
    return compare_ae(launch.without_status(a), launch.without_status(b))


def tracks(session):
    return session["tracks"]


def clip_places(session):
    return {c["name"]: (t["name"], c["start"]) for t in tracks(session) for c in t["clips"]}


# --- over the channel
c = Program()
c.setup()
s = c.session()
check("three imported tracks", len(tracks(s)) == 3, [t["name"] for t in tracks(s)])
lay = c.layout()
left = lay["timeline"][0]
check("rows in the layout", len(lay["rows"]) == 3, lay["rows"])
widths = {"I/O": 94, "Inserts A-E": 75, "Comments": 112}
total = 0
for label, w in widths.items():
    r = c.call("ui.menu.invoke", {"path": "View > Edit Window Views > " + label})
    c.settle()
    total += w
    now = c.layout()["timeline"][0]
    check(f"'{label}' moves the lanes by {w}", abs(now - (left + total)) < 0.01, (now, left, total, r))
c.run("view.edit_minimal", {})
c.settle()
check("Minimal puts them back", abs(c.layout()["timeline"][0] - left) < 0.01, c.layout()["timeline"])

lay = c.layout()
t = lay["timeline"]
row0, row1 = lay["rows"][0][1], lay["rows"][1][1]
clip_name = tracks(s)[0]["clips"][0]["name"]
start_x = t[0] + 20000 / 400 + 10
DRAG = (start_x, (row0[1] + row0[3]) / 2 + 8, start_x + 60, (row1[1] + row1[3]) / 2 + 8)
undo = len(c.run("engine.history")["undo"])
c.run("edit.tool", {"tool": "grabber"})
c.call("ui.drag", {"x": DRAG[0], "y": DRAG[1], "to_x": DRAG[2], "to_y": DRAG[3]})
c.settle()
s = c.session()
check("the drag moved the clip to the second track", clip_places(s)[clip_name][0] == tracks(s)[1]["name"],
      clip_places(s))
check("by the drag's distance", clip_places(s)[clip_name][1] == 60 * 400, clip_places(s))
check("in one undo step", len(c.run("engine.history")["undo"]) == undo + 1)
check("the gesture ended", c.call("ui.inspect")["gesture"] is None)
HEADER = (row0[0] + 80, (row0[1] + row0[3]) / 2 + 30)
c.call("ui.click", {"x": HEADER[0], "y": HEADER[1], "button": "right"})
c.settle()
c.wait_for_popup()
menu_shot = c.shot("track-menu")
# "Hide", the menu's fourth entry, 69 points below the click.
HIDE = (HEADER[0] + 30, HEADER[1] + 69)
c.call("ui.click", {"x": HIDE[0], "y": HIDE[1]})
c.settle()
check("the track menu's Hide hides the clicked track", tracks(c.session())[0]["hidden"] is True,
      {k: v for k, v in tracks(c.session())[0].items() if k != "clips"})
check("and the rows follow", len(c.layout()["rows"]) == 2, c.layout()["rows"])
# The pointer leaves the menu's place (over another row's selector, whose hover text would
# show after a while) for empty lane space before each picture.
REST = (500, 550)
c.call("ui.move", {"x": REST[0], "y": REST[1]})
c.settle()
channel_session = c.session()
channel_shot = c.shot("channel")
wid = c.window()
xcap = os.path.join(scratch, "xcapture.png")
subprocess.run(["import", "-window", wid, xcap], check=True)
check("the channel's screenshot equals the X capture", same_picture(channel_shot, xcap) == 0,
      same_picture(channel_shot, xcap))
c.quit()

# --- the same as real input
x = Program()
x.setup()
wid = x.window()
subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)


def xdo(*args, held=False):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)
    # Frames, not only replies: the pointer's new place must have been seen (a menu entry
    # hovered) before the next event comes.
    launch.drain(x.call)
    x.settle(held)


x.run("edit.tool", {"tool": "grabber"})
fx, fy, tx, ty = [round(v) for v in DRAG]
xdo("mousemove", "--window", wid, fx, fy)
xdo("mousedown", 1, held=True)
for i in range(1, 9):
    xdo("mousemove", "--window", wid, round(fx + (tx - fx) * i / 8), round(fy + (ty - fy) * i / 8), held=True)
xdo("mouseup", 1)
xdo("mousemove", "--window", wid, round(HEADER[0]), round(HEADER[1]))
xdo("click", 3)
x.wait_for_popup()
xdo("mousemove", "--window", wid, round(HIDE[0]), round(HIDE[1]))
xdo("click", 1)
xdo("mousemove", "--window", wid, REST[0], REST[1])
x_session = x.session()
x_shot = x.shot("xinput")
check("the same session as over the channel", x_session == channel_session,
      launch.differences(x_session, channel_session))
check("the same picture", same_picture(channel_shot, x_shot) == 0, same_picture(channel_shot, x_shot))
x.quit()

# --- looks: both themes, small and large; goldens of the rows
for size in [(1000, 640), (1600, 1000)]:
    p = Program(size)
    p.setup()
    p.run("edit.mode", {"mode": "slip"})
    p.run("edit.fades_create", {"clip": tracks(p.session())[1]["clips"][0]["id"], "side": "in", "length": 48000,
                                "shape": "S-Curve", "curvature": 0})
    p.run("edit.select", {"tracks": [tracks(p.session())[2]["id"]], "start": 24000, "end": 48000})
    for look in ("dark", "light"):
        p.run("ui.theme", {"mode": look})
        p.settle()
        path = p.shot(f"edit-window-{look}-{size[0]}")
        if size[0] == 1000:
            crop = os.path.join(scratch, f"edit-rows-{look}.png")
            lay = p.layout()
            top, bottom = int(lay["rows"][0][1][1]), int(lay["rows"][-1][1][3])
            subprocess.run(["convert", path, "-crop", f"{size[0]}x{bottom - top + 2}+0+{top - 1}", "+repage", crop],
                           check=True)
            golden = os.path.join(golden_dir, f"edit-rows-{look}.png")
            if write_goldens:
                shutil.copy(crop, golden)
            else:
                ae = compare_ae(crop, golden, "2%")
                pixels = int(subprocess.run(["identify", "-format", "%[fx:w*h]", golden], capture_output=True,
                                            text=True).stdout)
                check(f"rows golden ({look})", 0 <= ae <= pixels / 1000, ae)
    p.quit()

# Idle: with a time selection (no blinking insertion line) the window sleeps.
import re, threading
RECORD = re.compile(r"frame (\d+): ([0-9.]+) ms, ([0-9.]+) ms after the last; next (.*)$")
frames = []
q = Program(trace=True)


def read_trace(stream):
    for raw in stream:
        m = RECORD.search(raw.decode(errors="replace").rstrip())
        if m:
            frames.append((time.monotonic(), float(m[2]), m[4]))


threading.Thread(target=read_trace, args=(q.p.stderr,), daemon=True).start()
q.setup()
q.run("edit.select", {"tracks": [], "start": 24000, "end": 48000})
q.settle()
time.sleep(2.0)
t0 = time.monotonic()
time.sleep(5.0)
idle = [f for f in frames if f[0] >= t0]
print(f"idle: {len(idle)} frames in 5 s")
check("idle: at most about a frame a second", len(idle) <= 6, idle)
q.quit()
print("done")
