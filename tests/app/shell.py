#!/usr/bin/env python3
"""The workspace and the shell's small windows in the real program under an X server:
dock commands through "command" checked in "ui.inspect" and in ui.json (a refused one
leaves ui.json byte for byte), a tab dragged over the control channel and as real X input
(xdotool) giving the same workspace and picture, a leftover autosave planted before start
offered and discarded (a planted link stays, idle frames a second apart while the prompt
waits), the Appearance slider changing the zoom only on release, the channel's screenshot
against the X server's capture, and golden images of the Appearance and Renderer windows,
the recovery prompt and the credits in both layouts, in both looks.

usage: shell.py <zadoziv> <shell probe> <scratch folder> <goldens folder> <credits file>
With ZADOZIV_UPDATE_GOLDENS=1 the goldens are written instead of compared (look at each
one before keeping it). Any failed check raises (non-zero exit status)."""
import atexit, json, os, re, shutil, socket, subprocess, sys, threading, time

import launch  # noqa: E402
from launch import without_status  # noqa: E402

exe, probe_exe, scratch, goldens, credits_file = sys.argv[1:6]
update = os.environ.get("ZADOZIV_UPDATE_GOLDENS") == "1"
base_env = dict(os.environ, HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch)
base_env["ASAN_OPTIONS"] = (base_env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
base_env.pop("ZADOZIV_NO_PREFS", None)
FRAME = re.compile(r"frame (\d+): ([0-9.]+) ms, ([0-9.]+) ms after the last")

# Where things are in a 960 × 600 window (the layouts are fixed): the Clips tab's x and
# its height above the edit lanes' top (the workspace's tab row, then the empty session's
# five rulers: the tab's y is read from the program's layout, under the edit window's
# toolbar strip) and a point in the document view's left part; the recovery prompt's
# buttons; the Appearance window's scale slider at 100 % and at its right end; a point
# away from everything.
CLIPS_TAB_X, CLIPS_TAB_ABOVE_LANES, CANVAS_LEFT = 746, 77, (200, 300)
DISCARD = (243, 239)
SLIDER_100, SLIDER_END = (682, 97), (749, 97)
AWAY = (600, 560)
REGIONS = {"recovery": "560x80+200+180", "appearance": "346x223+435+55", "renderer": "406x483+35+55",
           "credits": "926x563+25+25"}


started = []


@atexit.register
def stop_all():  # a failed check leaves no program behind
    for p in started:
        if p.poll() is None:
            p.kill()


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


class Program:
    def __init__(self, name, args=("--no-audio", "--control", "0"), executable=None, plant=None, trace=False):
        self.cfg = os.path.join(scratch, name, "cfg")
        shutil.rmtree(os.path.join(scratch, name), ignore_errors=True)
        os.makedirs(self.cfg)
        with open(os.path.join(self.cfg, "ui.json"), "w") as f:
            json.dump({"window_size": [960, 600]}, f)
        if plant:
            plant(self.cfg)
        env = dict(base_env, ZADOZIV_CONFIG_DIR=self.cfg)
        if trace:
            env["ZADOZIV_LOG"] = "warn,zadoziv::frame=trace"
        self.frames = []
        for attempt in range(3):  # a busy X server now and then turns a new client away
            self.p = subprocess.Popen([executable or exe, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
            started.append(self.p)
            threading.Thread(target=self._trace, daemon=True).start()
            line = self.p.stdout.readline().decode()
            if line.startswith("ZADOZIV_CONTROL_PORT=") or attempt == 2:
                break
            self.p.wait(timeout=60)
            time.sleep(1)
        assert line.startswith("ZADOZIV_CONTROL_PORT="), line
        self.s = socket.create_connection(("127.0.0.1", int(line.strip().split("=")[1])), timeout=60)
        self.f = self.s.makefile("rwb")
        self.n = 0
        self.settle()

    def _trace(self):
        with open(os.path.join(self.cfg, "..", "stderr.txt"), "w") as log:
            for raw in self.p.stderr:
                line = raw.decode(errors="replace")
                if FRAME.search(line):
                    self.frames.append(time.monotonic())
                else:
                    log.write(line)

    def call(self, method, params=None):
        self.n += 1
        self.f.write((json.dumps({"id": self.n, "method": method, "params": params or {}}) + "\n").encode())
        self.f.flush()
        return json.loads(self.f.readline())

    def ok(self, method, params=None):
        r = self.call(method, params)
        assert r.get("ok"), r
        return r.get("result")

    def command(self, command, params):
        return self.call("command", {"command": command, "params": params})

    def settle(self, frames=30):
        for _ in range(frames):
            self.ok("ui.inspect")
        time.sleep(0.3)

    def ui(self):
        return self.ok("ui.inspect")["ui"]

    def ui_json(self):
        with open(os.path.join(self.cfg, "ui.json"), "rb") as f:
            return f.read()

    def shot(self, name):
        self.settle()
        path = os.path.join(scratch, name + ".png")
        self.ok("ui.screenshot", {"path": path})
        return path

    def quit(self):
        self.ok("app.quit")
        assert self.p.wait(timeout=60) == 0


def window(pid):
    return launch.find_window("Dazuvoda Ridoz", pid=pid)


ae = launch.compare_ae


def crop(shot, region, name):
    cut = os.path.join(scratch, name + ".png")
    subprocess.run(["convert", shot, "-crop", region, "+repage", "-alpha", "off", cut], check=True)
    return cut


def golden(name, shot, region):
    cut = crop(shot, region, "cut-" + name)
    want = os.path.join(goldens, "shell-" + name + ".png")
    if update:
        shutil.copyfile(cut, want)
        print("wrote", want)
        return
    w, h = (int(v) for v in region.split("+")[0].split("x"))
    differ = ae(want, cut, "2%")
    check(f"golden {name}", differ <= 0.001 * w * h, f"{differ:.0f} of {w * h} pixels differ")


def saved(p):
    return json.loads(p.ui_json())


# --- Dock commands through "command": the reply, "ui.inspect" and ui.json agree; a refusal
# leaves ui.json byte for byte.
d = Program("dock")
CASES = [
    ({"operation": "move", "panel": "clips", "target": "canvas", "zone": "left"}, None),
    ({"operation": "move", "panel": "clips", "target": "canvas", "zone": "left", "before": None},
     "before only applies to a center move"),
    ({"operation": "open", "panel": "history"}, None),
    ({"operation": "float", "panel": "history", "rect": [0, 0, 300]}, "rect must be [x,y,width,height]"),
    ({"operation": "float", "panel": "history", "rect": [300, 200, 320, 240]}, None),
    ({"operation": "move", "panel": "tracks", "target": "canvas", "zone": "center", "before": None},
     "this panel does not allow the requested docking operation"),
    ({"operation": "Open", "panel": "clips"},
     "operation must be open, close, activate, float, move, moveFloating, resizeSplit, setStackOpen or resizeStack"),
    ({"operation": "close", "panel": "tracks"}, None),
    ({"panel": "clips"}, "operation is required"),
]
for params, error in CASES:
    before_json, before_ui = d.ui_json(), d.ui()
    r = d.command("ui.dock", params)
    d.settle(5)
    ui = d.ui()
    if error:
        check(f"refused: {error}", not r["ok"] and r["error"] == error, r)
        check("ui.json unchanged byte for byte", d.ui_json() == before_json)
        check("inspection unchanged", ui["docking"] == before_ui["docking"])
    else:
        check(f"applied: {json.dumps(params)}", r["ok"], r)
        check("inspection shows the reply's workspace", ui["docking"] == r["result"]["docking"])
        check("ui.json holds it", saved(d)["docking"] == r["result"]["docking"])
check("the tracks flag followed the close", saved(d)["show_tracks_list"] is False and d.ui()["show_undo_history"] is True)
r = d.command("ui.dock.reset", {})
d.settle(5)
check("reset", r["ok"] and saved(d)["docking"] == r["result"]["docking"], r)
check("reset keeps the tracks list closed", '"tracks"' not in json.dumps(r["result"]["docking"]["layout"]))
r = d.command("window.arrange_cascade", {})
check("arrange answers {}", r["ok"] and r["result"] == {}, r)
d.ok("command", {"command": "ui.dock", "params": {"operation": "open", "panel": "tracks"}})
d.quit()

# --- A tab dragged over the channel and as real X input: the same workspace and picture.
c = Program("drag-channel")
CLIPS_TAB = (CLIPS_TAB_X, round(c.ok("ui.inspect")["edit_layout"]["timeline"][1]) - CLIPS_TAB_ABOVE_LANES)
c.ok("ui.drag", {"x": CLIPS_TAB[0], "y": CLIPS_TAB[1], "to_x": CANVAS_LEFT[0], "to_y": CANVAS_LEFT[1], "steps": 12})
c.ok("ui.move", {"x": AWAY[0], "y": AWAY[1]})
channel_shot = c.shot("drag-channel")
channel_ws = c.ui()["docking"]
c.quit()
clips_left = json.dumps(channel_ws["layout"]).find('"clips"') < json.dumps(channel_ws["layout"]).find('"canvas"')
check("the drop put the Clip List left of the document view", clips_left, channel_ws)
x = Program("drag-x")
wid = window(x.p.pid)


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)
    x.settle(5)


# (No windowfocus: without a window manager it leaves the toolkit believing the window
# lost the keyboard focus, and a dock area ends a drag in a window without focus.)
xdo("mousemove", "--window", wid, str(CLIPS_TAB[0]), str(CLIPS_TAB[1]))
xdo("mousedown", "1")
for i in range(1, 13):
    xdo("mousemove", "--window", wid, str(round(CLIPS_TAB[0] + (CANVAS_LEFT[0] - CLIPS_TAB[0]) * i / 12)),
        str(round(CLIPS_TAB[1] + (CANVAS_LEFT[1] - CLIPS_TAB[1]) * i / 12)))
xdo("mouseup", "1")
xdo("mousemove", "--window", wid, str(AWAY[0]), str(AWAY[1]))
x_shot = x.shot("drag-x")
check("same workspace", x.ui()["docking"] == channel_ws)
check("same picture", ae(without_status(channel_shot), without_status(x_shot)) == 0)
x.quit()


# --- A leftover planted before start, and a link beside it.
def plant(cfg):
    root = os.path.join(cfg, "Autosave")
    leftover = os.path.join(root, "Song-1")
    outside = os.path.join(scratch, "outside")
    shutil.rmtree(outside, ignore_errors=True)
    os.makedirs(os.path.join(leftover, "Audio Files"))
    os.makedirs(outside)
    open(os.path.join(outside, "keep.wav"), "w").write("x")
    open(os.path.join(leftover, "lock"), "w").close()
    with open(os.path.join(leftover, "session.rirav"), "w") as f:
        json.dump({"name": "Song"}, f)
    os.symlink(outside, os.path.join(leftover, "Audio Files", "linked"))
    os.symlink(outside, os.path.join(root, "linked"))
    t = time.time() - 330
    os.utime(os.path.join(leftover, "session.rirav"), (t, t))


r = Program("recovery", plant=plant, trace=True)
root = os.path.join(r.cfg, "Autosave")
time.sleep(1.5)
t0 = time.monotonic()
time.sleep(4.0)
idle = [t for t in r.frames if t0 <= t < t0 + 4.0]
check("idle frames about a second apart while the prompt waits", 2 <= len(idle) <= 6, f"{len(idle)} frames in 4 s")
for look in ("dark", "light"):
    r.ok("command", {"command": "ui.theme", "params": {"mode": look}})
    r.ok("ui.move", {"x": AWAY[0], "y": AWAY[1]})
    golden(f"recovery-{look}", r.shot(f"recovery-{look}"), REGIONS["recovery"])
r.ok("command", {"command": "ui.theme", "params": {"mode": "dark"}})
r.ok("ui.click", {"x": DISCARD[0], "y": DISCARD[1]})
r.settle()
check("Discard removed the leftover", not os.path.exists(os.path.join(root, "Song-1")), os.listdir(root))
check("the planted link stays", os.path.islink(os.path.join(root, "linked")))
check("what the links pointed at stays", os.path.exists(os.path.join(scratch, "outside", "keep.wav")))
r.quit()

# --- Appearance: the scale slider over the channel changes the zoom only on release.
a = Program("appearance")
a.ok("command", {"command": "window.ui_customization", "params": {"value": True}})
for look in ("dark", "light"):
    a.ok("command", {"command": "ui.theme", "params": {"mode": look}})
    a.ok("ui.move", {"x": AWAY[0], "y": AWAY[1]})
    golden(f"appearance-{look}", a.shot(f"appearance-{look}"), REGIONS["appearance"])
a.ok("command", {"command": "ui.theme", "params": {"mode": "dark"}})
# The Tracks tab, in the workspace's tab row under the toolbar strip.
REGIONS["tracks-tab"] = f"160x30+0+{round(a.ok('ui.inspect')['edit_layout']['timeline'][1]) - CLIPS_TAB_ABOVE_LANES - 15}"
before = crop(a.shot("scale-before"), REGIONS["tracks-tab"], "tab-before")
a.ok("ui.drag", {"x": SLIDER_100[0], "y": SLIDER_100[1], "to_x": SLIDER_END[0], "to_y": SLIDER_END[1], "steps": 120})
middle = os.path.join(scratch, "scale-middle.png")
a.ok("ui.screenshot", {"path": middle})  # answered a few frames into the drag
check("no zoom while the slider is held", ae(before, crop(middle, REGIONS["tracks-tab"], "tab-middle")) == 0)
time.sleep(4)  # the drag's 120 moves take a frame each
after = crop(a.shot("scale-after"), REGIONS["tracks-tab"], "tab-after")
check("the zoom follows the release", ae(before, after) > 0)
check("the scale reached 150 %", abs(a.ui()["ui_scale"] - 1.5) < 1e-6, a.ui()["ui_scale"])
a.quit()
check("the scale was saved", abs(json.load(open(os.path.join(a.cfg, "ui.json")))["ui_scale"] - 1.5) < 1e-6)

# --- The Renderer and the credits (the shell probe), both looks; our capture against X's.
for look in ("dark", "light"):
    extra = ["--light"] if look == "light" else []
    p = Program(f"renderer51-{look}", ["--renderer", "5.1", "--levels", *extra], probe_exe)
    shot = p.shot(f"renderer51-{look}")
    if look == "dark":
        xcap = os.path.join(scratch, "renderer-x.png")
        subprocess.run(["import", "-window", window(p.p.pid), xcap], check=True)
        check("ui.screenshot equals the X capture", ae(without_status(shot), without_status(xcap)) == 0)
    golden(f"renderer-5.1-levels-{look}", shot, REGIONS["renderer"])
    p.quit()
    p = Program(f"renderer714-{look}", ["--renderer", "7.1.4", "--objects", "5", *extra], probe_exe)
    golden(f"renderer-7.1.4-objects-{look}", p.shot(f"renderer714-{look}"), REGIONS["renderer"])
    p.quit()
    for layout in ("grab", "table"):
        more = ["--table"] if layout == "table" else []
        p = Program(f"credits-{layout}-{look}", ["--credits", credits_file, *more, *extra], probe_exe)
        p.ok("ui.move", {"x": AWAY[0], "y": 590})
        golden(f"credits-{layout}-{look}", p.shot(f"credits-{layout}-{look}"), REGIONS["credits"])
        p.quit()
print("done")
