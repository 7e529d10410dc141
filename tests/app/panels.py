#!/usr/bin/env python3
"""The docked list panels in the real program under an X server: the Undo History and
Memory Locations panels opened by "ui.menu.invoke"; a track row of the Tracks list
dragged by the control channel and, in a second run, by real X input (xdotool) giving the
same order ("session.inspect") and the same picture; an audio file's row of the Clip
List dragged onto a lane of the edit window (the probe's "--window" page) placing the
file at the pointer's time, over the channel and by X input alike; the channel's screenshot equal to the X server's capture; golden
images of the four panels in both looks, and screenshots of the whole window at a small
and a large size in both looks for looking at.

usage: panels.py <zadoziv> <probe> <scratch folder> <goldens folder>
With ZADOZIV_UPDATE_GOLDENS=1 the goldens are written instead of compared (look at each
one before keeping it). Any failed check raises (non-zero exit status)."""
import atexit, json, os, shutil, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

exe, probe_exe, scratch, goldens = sys.argv[1:5]
update = os.environ.get("ZADOZIV_UPDATE_GOLDENS") == "1"
base_env = dict(os.environ, HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch)
base_env["ASAN_OPTIONS"] = (base_env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
base_env.pop("ZADOZIV_NO_PREFS", None)

# Where things are in a 960 × 600 window with the default workspace: the Tracks list's
# rows (17 points tall, 21 apart) and the panels' regions for the goldens.
ROW_X, FIRST_ROW_Y, PITCH = 60, 171, 21
SMALL_REGIONS = {"tracks": "168x430+8+112", "clips": "230x430+722+112"}
LARGE_REGIONS = {"memory": "480x280+160+120", "history": "260x300+680+120"}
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


class Program(launch.Client):
    def __init__(self, name, size=(960, 600)):
        self.dir = os.path.join(scratch, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.cfg = os.path.join(self.dir, "cfg")
        os.makedirs(self.cfg)
        with open(os.path.join(self.cfg, "ui.json"), "w") as f:
            json.dump({"window_size": list(size)}, f)
        super().__init__([exe, "--no-audio", "--control", "0"], dict(base_env, ZADOZIV_CONFIG_DIR=self.cfg),
                         started=started)
        self.settle()

    def settle(self, frames=24):
        # An injected drag plays one event a frame: wait for frames, not only replies.
        for _ in range(frames):
            self.call("ui.inspect")
            time.sleep(0.01)
        time.sleep(0.2)

    def order(self):
        return [t["name"] for t in self.call("session.inspect")["tracks"]]

    def shot(self, name):
        # After a quiet spell, so that the status bar's frame time has gone.
        self.settle()
        time.sleep(2.0)
        return self.screenshot(os.path.join(scratch, name + ".png"))

    def window(self):
        return launch.find_window("Dazuvoda Ridoz", pid=self.p.pid)

    def theme(self, look):
        self.run("ui.theme", {"mode": look})
        self.settle()


ae = launch.compare_ae


def crop(shot, region, name):
    cut = os.path.join(scratch, name + ".png")
    subprocess.run(["convert", shot, "-crop", region, "+repage", "-alpha", "off", cut], check=True)
    return cut


def golden(name, shot, region):
    cut = crop(shot, region, "cut-" + name)
    want = os.path.join(goldens, "panels-" + name + ".png")
    if update:
        shutil.copyfile(cut, want)
        print("wrote", want)
        return
    w, h = (int(v) for v in region.split("+")[0].split("x"))
    differing = ae(cut, want, "2%")
    check(f"golden {name}", differing <= 0.001 * w * h, f"{differing} pixels differ")


# A session: three tracks, an audio file made by sox, two memory locations, a group.
wav = os.path.join(scratch, "tone.wav")
subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", wav, "synth", "0.5", "sine", "440"], check=True)


def fill(prog):
    for name in ("Alpha", "Bravo", "Charlie"):
        prog.run("track.new", {"name": name})
    prog.run("file.import_audio", {"path": wav, "at": 0})
    prog.run("markers.add", {})
    prog.run("edit.select", {"start": 48000, "end": 96000})
    prog.run("markers.add", {"kind": "selection"})
    prog.run("track.group", {"name": "Rhythm", "tracks": [1, 2]})
    prog.settle()


# ---------------------------------------------------------------------------
# The channel: panels opened by the menu, a row dragged, an undo row clicked.
c = Program("channel")
fill(c)
for path, flag in (("Window > Undo History", "show_undo_history"), ("Window > Memory Locations", "show_memory_locations")):
    c.call("ui.menu.invoke", {"path": path})
    c.settle()
    check(f"{path} opened by the menu", c.call("ui.inspect")["ui"][flag] is True)
start_order = c.order()
check("the session's tracks", start_order[:3] == ["Alpha", "Bravo", "Charlie"], start_order)
c.call("ui.drag", {"x": ROW_X, "y": FIRST_ROW_Y, "to_x": ROW_X, "to_y": FIRST_ROW_Y + 1.4 * PITCH})
c.settle()
channel_order = c.order()
check("Alpha dragged below Bravo", channel_order[:3] == ["Bravo", "Alpha", "Charlie"], channel_order)
channel_shot = c.shot("channel")
xcap = os.path.join(scratch, "xcapture.png")
subprocess.run(["import", "-window", c.window(), xcap], check=True)
# Less the status bar, whose frame time may change between the two pictures.
body_shot, body_xcap = launch.without_status(channel_shot), launch.without_status(xcap)
check("the channel's screenshot equals the X capture", ae(body_shot, body_xcap) == 0, ae(body_shot, body_xcap))
c.quit()

# ---------------------------------------------------------------------------
# Real X input: the same drag gives the same order and the same picture.
x = Program("xinput")
fill(x)
for path in ("Window > Undo History", "Window > Memory Locations"):
    x.call("ui.menu.invoke", {"path": path})
x.settle()
wid = x.window()


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)
    x.settle(6)


xdo("windowfocus", "--sync", wid)
xdo("mousemove", "--window", wid, str(ROW_X), str(FIRST_ROW_Y))
xdo("mousedown", "1")
for i in range(1, 9):
    xdo("mousemove", "--window", wid, str(ROW_X), str(round(FIRST_ROW_Y + 1.4 * PITCH * i / 8)))
xdo("mouseup", "1")
xdo("mousemove", "--window", wid, "480", "590")
x.call("ui.move", {"x": 480, "y": 590})
x_order = x.order()
check("the same order from X input", x_order == channel_order, f"{x_order} vs {channel_order}")
x_shot = x.shot("xinput")
tracks = SMALL_REGIONS["tracks"]
check("the same tracks list", ae(crop(x_shot, tracks, "x-tracks"), crop(channel_shot, tracks, "c-tracks")) == 0)
x.quit()

# ---------------------------------------------------------------------------
# A file row dragged onto a lane of the edit window: the file lands on that track at the
# time under the pointer (Slip mode, 1024 samples a point from the timeline's left edge).
class Edit(Program):
    def __init__(self, name):
        self.dir = os.path.join(scratch, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        # A settings folder of its own: the autosave the first run leaves behind is not
        # offered to the second, whose recovery prompt would hold the input.
        launch.Client.__init__(self, [probe_exe, "--window", "--size", "1000", "700"],
                               dict(base_env, ZADOZIV_NO_PREFS="", ZADOZIV_CONFIG_DIR=os.path.join(self.dir, "cfg")),
                               started=started)
        self.settle()
        self.run("track.new", {"name": "Target"})
        self.run("file.import_audio", {"path": wav, "at": 0})
        self.settle()
        layout = self.call("ui.inspect")["edit_layout"]
        self.timeline = layout["timeline"]
        self.lane = next(r[1] for r in layout["rows"] if r[0] == 1)

    def placed(self):
        target = next(t for t in self.call("session.inspect", {"detail": "full"})["tracks"] if t["name"] == "Target")
        return [(k["source"], k["start"]) for k in target["clips"]]


FILE_ROW = (800, 170)  # "tone (2ch)", the Clip List's first row in a 1000 × 700 window
e = Edit("drop-channel")
to = (e.timeline[0] + 200, (e.lane[1] + e.lane[3]) / 2)
e.call("ui.drag", {"x": FILE_ROW[0], "y": FILE_ROW[1], "to_x": to[0], "to_y": to[1]})
e.settle()
channel_placed = e.placed()
check("the file placed on the lane at the pointer's time", channel_placed == [(2, 200 * 1024)], channel_placed)
e.quit()
e = Edit("drop-xinput")
wid = e.window()
subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
subprocess.run(["xdotool", "mousemove", "--window", wid, str(FILE_ROW[0]), str(FILE_ROW[1]), "mousedown", "1"], check=True)
for i in range(1, 9):
    x_, y_ = (FILE_ROW[0] + (to[0] - FILE_ROW[0]) * i / 8, FILE_ROW[1] + (to[1] - FILE_ROW[1]) * i / 8)
    subprocess.run(["xdotool", "mousemove", "--window", wid, str(round(x_)), str(round(y_))], check=True)
    e.settle(4)
subprocess.run(["xdotool", "mouseup", "1"], check=True)
e.settle()
check("the same placing from X input", e.placed() == channel_placed, e.placed())
e.quit()

# ---------------------------------------------------------------------------
# Goldens and looks, small and large: the Tracks list and the Clip List in the small
# window; the floating Memory Locations and Undo History panels (one step undone, so that
# the redo line shows) in the large one.
for size, regions in (((960, 600), SMALL_REGIONS), ((1600, 1000), LARGE_REGIONS)):
    for look in ("dark", "light"):
        g = Program(f"look-{size[0]}-{look}", size)
        fill(g)
        if size != (960, 600):
            g.run("edit.undo")
            for path in ("Window > Undo History", "Window > Memory Locations"):
                g.call("ui.menu.invoke", {"path": path})
        g.theme(look)
        shot = g.shot(f"window-{size[0]}-{look}")
        for name, region in regions.items():
            golden(f"{name}-{look}", shot, region)
        g.quit()
print("done")
