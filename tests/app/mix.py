#!/usr/bin/env python3
"""The mix window in the real program under an X server (probe_mix.cpp): a fader dragged, a
mute key clicked, a plug-in inserted through an empty slot's searching menu and an occupied
slot clicked open, over the control channel and as real X input (xdotool), giving the same
session, undo steps, plug-in windows and picture; "Window > Mix" through the menus and the
separate mix window (its own X window, captured, closed with the window manager's close
message); "Load Sample..." answered by the stand-in portal; goldens of normal and narrow
strips with every section, a searching plug-in menu and the sampler window in both looks;
an idle window sleeps.

usage: mix.py <probe executable> <scratch folder> <goldens folder> <fake_portal.py> [--write-goldens]
Starts an X server of its own (1600 x 1300).
Any failed check raises (non-zero exit status)."""
import json, os, re, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402
from menus_support import check  # noqa: E402

exe, scratch, golden_dir, portal_script = sys.argv[1:5]
write_goldens = "--write-goldens" in sys.argv

# An X server of its own, with a screen that holds strips of every section at full height;
# no hosted plug-ins: the menus list the built-in ones alone.
launch.own_x_server(1600, 1300)
env = launch.probe_env(scratch)
PLACES = os.path.join(scratch, "places.json")
# Tall enough for every section down to the name plates.
SIZE = ["--size", "1300", "1150"]
VOX, GUITARS = "3", "4"  # track ids of the probe's session


class Probe(launch.Client):
    runs = 0

    def __init__(self, *args, extra_env=None, trace=False):
        # A home of its own each run: no autosaved leftover of an earlier run is offered.
        Probe.runs += 1
        home = launch.fresh_home(scratch, Probe.runs)
        super().__init__([exe, *args], dict(env, HOME=home, **(extra_env or {})), stderr=subprocess.PIPE if trace else subprocess.DEVNULL)

    def settle(self):
        # Queued input (a drag's steps) takes a frame a step: wait until the session and the
        # gesture stop changing.
        for _ in range(200):
            if self.call("ui.inspect")["input_pending"] == 0:
                break
            time.sleep(0.02)
        last = None
        for _ in range(40):
            for _ in range(4):
                self.call("ui.inspect")
            time.sleep(0.05)
            now = (self.call("ui.inspect")["gesture"], self.call("session.inspect", {"detail": "full"}))
            if now == last and now[0] is None:
                return
            last = now

    def ui(self):
        return self.call("ui.inspect")["ui"]

    def session(self):
        return self.call("session.inspect", {"detail": "full"})

    def undo(self):
        return len(self.run("engine.history")["undo"])

    def shot(self, name):
        return self.screenshot(os.path.join(scratch, name + ".png"))

    def theme(self, look):
        assert self.run("ui.theme", {"mode": look}) == {"mode": look}
        self.settle()


def places():
    return json.load(open(PLACES))


def centre(r):
    return round((r[0] + r[2]) / 2), round((r[1] + r[3]) / 2)


def track(session, tid):
    return next(t for t in session["tracks"] if str(t["id"]) == tid)


# ---------------------------------------------------------------------------
# The gestures, as steps both drivers take; places are read from the probe's file when the
# step runs. ("drag", from, to), ("click", at), ("text", s), ("key", name).
def fader_from_to():
    cx, y, _ = places()["faders"][VOX]
    return (round(cx), round(y)), (round(cx), round(y) + 40)


# Each gesture names what it changes: on a slow machine the last key can take effect frames after
# the session first looked settled, so both drivers wait for it (bounded) before reading.
GESTURES = [
    ("fader drag", [lambda: ("drag", *fader_from_to())], lambda s, ui: track(s, VOX)["volume_db"] < -6.5),
    ("mute", [lambda: ("click", centre(places()["mute " + GUITARS]))], lambda s, ui: track(s, GUITARS)["mute"]),
    ("insert through the menu", [lambda: ("click", centre(places()["Insert A " + GUITARS])), lambda: ("popup",),
                                 lambda: ("text", "eq"),
                                 lambda: ("key", "Return")], lambda s, ui: bool(track(s, GUITARS)["inserts"])),
    ("occupied slot", [lambda: ("click", centre(places()["Insert A " + VOX]))],
     lambda s, ui: [3, 0] in ui["plugin_windows"]),
]


def wait_until(p, done):
    for _ in range(100):
        if done(p.session(), p.ui()):
            break
        time.sleep(0.1)
    p.settle()


def wait_for_popup(p):
    # A menu measures itself for a frame before it shows and its search field takes the
    # keyboard: type only once it stands.
    for _ in range(100):
        if p.call("ui.inspect")["popup_open"]:
            break
        time.sleep(0.05)
    shown = p.call("ui.inspect")["frame_number"]
    for _ in range(100):
        if p.call("ui.inspect")["frame_number"] >= shown + 3:
            break
        time.sleep(0.02)
    p.settle()


def channel_step(c, step):
    kind = step[0]
    if kind == "popup":
        return wait_for_popup(c)
    if kind == "drag":
        (fx, fy), (tx, ty) = step[1], step[2]
        c.call("ui.drag", {"x": fx, "y": fy, "to_x": tx, "to_y": ty})
    elif kind == "click":
        c.call("ui.click", {"x": step[1][0], "y": step[1][1]})
    elif kind == "text":
        c.call("ui.text", {"text": step[1]})
    elif kind == "key":
        c.call("ui.key", {"key": {"Return": "Enter"}[step[1]]})
    c.settle()


started = time.monotonic()
c = Probe(*SIZE, "--places", PLACES)
c.settle()
s0 = c.session()
check("the probe's session", track(s0, VOX)["name"] == "Vox" and track(s0, GUITARS)["name"] == "Guitars")
undo0 = c.undo()
results = {}
for name, steps, done in GESTURES:
    before = c.undo()
    for step in steps:
        channel_step(c, step())
    wait_until(c, done)
    results[name] = (c.session(), c.ui(), c.undo() - before)
s, ui, steps = results["fader drag"]
volume = track(s, VOX)["volume_db"]
check("the fader drag lowers the volume", volume < -3.5 - 3, volume)
check("the fader drag is one undo step", steps == 1, steps)
check("the gesture ended on release", c.call("ui.inspect")["gesture"] is None)
print(f"channel gestures: {time.monotonic() - started:.1f} s")
s, ui, steps = results["mute"]
check("M mutes the track, one undo step", track(s, GUITARS)["mute"] and steps == 1, (track(s, GUITARS)["mute"], steps))
s, ui, steps = results["insert through the menu"]
inserts = track(s, GUITARS)["inserts"]
check("the menu's search and Return insert the first match", [i["plugin"] for i in inserts] == ["eq_1band"], inserts)
s, ui, steps = results["occupied slot"]
check("an occupied slot's click opens its window", [3, 0] in ui["plugin_windows"], ui["plugin_windows"])
c.call("ui.move", {"x": 1290, "y": 40})
c.settle()
channel = (c.session(), c.ui()["plugin_windows"], c.undo() - undo0)
channel_shot = c.shot("channel")
wid = launch.find_window("Dazuvoda Ridoz")
xcap = os.path.join(scratch, "xcapture.png")
subprocess.run(["import", "-window", wid, xcap], check=True)
check("the channel's screenshot equals the X capture", launch.compare_ae(channel_shot, xcap) == 0)
c.quit()

# As real input.
x = Probe(*SIZE, "--places", PLACES)
x.settle()
wid = launch.focus_window("Dazuvoda Ridoz")


def xdo(*args):
    launch.xdo(x, *args)


def x_step(step):
    kind = step[0]
    if kind == "popup":
        return wait_for_popup(x)
    if kind == "drag":
        (fx, fy), (tx, ty) = step[1], step[2]
        xdo("mousemove", "--window", wid, fx, fy)
        xdo("mousedown", 1)
        for i in range(1, 9):
            xdo("mousemove", "--window", wid, round(fx + (tx - fx) * i / 8), round(fy + (ty - fy) * i / 8))
        xdo("mouseup", 1)
    elif kind == "click":
        xdo("mousemove", "--window", wid, *step[1])
        xdo("click", 1)
    elif kind == "text":
        xdo("type", "--window", wid, step[1])
    elif kind == "key":
        xdo("key", "--window", wid, step[1])
    x.settle()


undo0 = x.undo()
for _, steps, done in GESTURES:
    for step in steps:
        x_step(step())
    wait_until(x, done)
xdo("mousemove", "--window", wid, 1290, 40)
xinput = (x.session(), x.ui()["plugin_windows"], x.undo() - undo0)
x_shot = x.shot("xinput")
x.quit()
check("the same session as over the channel", xinput[0] == channel[0],
      json.dumps(xinput[0])[:400] + " vs " + json.dumps(channel[0])[:400])
check("the same plug-in windows and undo steps", xinput[1:] == channel[1:], f"{xinput[1:]} vs {channel[1:]}")
check("the same picture", launch.compare_ae(channel_shot, x_shot) == 0, launch.compare_ae(channel_shot, x_shot))
print(f"both drivers: {time.monotonic() - started:.1f} s")

# "Window > Mix" and the separate mix window.
w = Probe("--views", "inserts_ae,sends_ae,io,color")
w.run("window.edit")
w.settle()
check("the edit window in front", w.ui()["window"] == "Edit", w.ui()["window"])
w.call("ui.menu.invoke", {"path": "Window > Mix"})
w.settle()
check("Window > Mix brings the mix window in front", w.ui()["window"] == "Mix", w.ui()["window"])
w.run("window.mix_separate")
w.settle()
check("the mix window separate", w.ui()["mix_separate"] is True, w.ui())
info = subprocess.run(["xwininfo", "-name", "Mix Look  \u2014  Mix"], capture_output=True, text=True)
check("the second window exists under its title", info.returncode == 0, info.stderr)
size = tuple(int(re.search(rf"{k}: (\d+)", info.stdout)[1]) for k in ("Width", "Height"))
check("at its first size", size == (1100, 720), size)
mix_wid = re.search(r"Window id: (0x[0-9a-f]+)", info.stdout)[1]
sep = os.path.join(scratch, "separate.png")
left, top = (int(re.search(rf"Absolute upper-left {k}: +(-?\d+)", info.stdout)[1]) for k in ("X", "Y"))
screen = os.path.join(scratch, "screen.png")
again = os.path.join(scratch, "separate-again.png")
# A new window is mapped before its first frame is drawn: on a slow machine the first
# captures can come before it, so capture again (bounded) until the window shows its strips.
for _ in range(40):
    subprocess.run(["import", "-window", mix_wid, sep], check=True)
    colours = subprocess.run(["convert", sep, "-format", "%k", "info:"], capture_output=True, text=True).stdout
    if int(colours) > 50:
        break
    w.drain()
    time.sleep(0.25)
# The same place of the whole screen's capture.
subprocess.run(["import", "-window", "root", screen], check=True)
subprocess.run(["convert", screen, "-crop", f"{size[0]}x{size[1]}+{left}+{top}", "+repage", again], check=True)
check("its capture equals its place on the screen", launch.compare_ae(sep, again) == 0, launch.compare_ae(sep, again))
check("and shows the strips (not a blank window)", int(colours) > 50, colours)
main_shot = w.shot("main-while-separate")
check("the main window shows the edit window meanwhile", launch.compare_ae(main_shot, sep) != 0)
w.call("ui.menu.invoke", {"path": "Window > Mix"})
w.settle()
check("Window > Mix leaves the mix window separate", w.ui()["mix_separate"] is True and w.ui()["window"] == "Mix")
# The window manager's close: WM_DELETE_WINDOW sent as a client message.
launch.close_window(int(mix_wid, 16))
for _ in range(50):
    w.settle()
    if not w.ui()["mix_separate"]:
        break
check("closing it returns the mix window into the main window", w.ui()["mix_separate"] is False and
      w.ui()["window"] == "Mix", w.ui())
w.quit()

# "Load Sample..." answered by the stand-in portal.
tone = os.path.join(scratch, "tone.wav")
subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth", "0.5", "sine", "440", "vol", "0.5"], check=True)
portal_dir = os.path.join(scratch, "portal")
os.makedirs(portal_dir, exist_ok=True)
with open(os.path.join(portal_dir, "answer.json"), "w") as fa:
    json.dump({"response": 0, "uris": ["file://" + tone]}, fa)
portal = subprocess.Popen(["/usr/bin/python3", portal_script, portal_dir], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
address = portal.stdout.readline().strip()
l = Probe("--sampler", "--places", PLACES, extra_env={"DBUS_SESSION_BUS_ADDRESS": address})
l.settle()
check("the sampler window starts empty", places()["sampler"] == "No sample", places().get("sampler"))
l.call("ui.click", {"x": centre(places()["Load Sample\u2026"])[0], "y": centre(places()["Load Sample\u2026"])[1]})
for _ in range(50):
    l.settle()
    if places()["sampler"] != "No sample":
        break
keys = next(t for t in l.session()["tracks"] if t["name"] == "Keys")
calls = [json.loads(line) for line in open(os.path.join(portal_dir, "calls.jsonl"))]
l.quit()
portal.stdin.close()
portal.wait(timeout=30)
check("the portal was asked to open a file", [c["method"] for c in calls] == ["OpenFile"], calls)
# The probe's line is the session's sampler sample as the strip describes it.
check("the chosen file is the sampler's sample", places()["sampler"] == "tone \u00b7 0.50 s \u00b7 mono \u00b7 48.0 kHz",
      places()["sampler"])
check("the sampler stays the track's instrument", keys["instrument"] == "sampler", keys)

# Goldens: a few strips with every section, normal and narrow; the searching plug-in menu;
# the sampler window with a sample; in both looks.
def open_menu(g):
    """The second strip's first insert slot clicked, its menu searching "eq"."""
    x, y = centre(places()["Insert A " + GUITARS])
    g.call("ui.click", {"x": x, "y": y})
    g.settle()
    g.call("ui.text", {"text": "eq"})


GOLDENS = {
    "strips": (SIZE, None, "294x1116+180+30"),
    "strips-narrow": (SIZE + ["--narrow"], None, "195x1116+180+30"),
    "plugin-menu": (["--views", "inserts_ae"], open_menu, "250x134+282+62"),
    "sampler": (["--sampler", "--sample", tone, "--views", "inserts_ae"], None, "578x276+299+199"),
}
for look in ("dark", "light"):
    for name, (args, action, geometry) in GOLDENS.items():
        g = Probe(*args, "--places", PLACES)
        g.theme(look)
        if action:
            action(g)
        g.call("ui.move", {"x": 1195, "y": 790})
        g.settle()
        shot = g.shot(f"golden-{name}-{look}-whole")
        g.quit()
        crop = os.path.join(scratch, f"mix-{name}-{look}.png")
        subprocess.run(["convert", shot, "-crop", geometry, "+repage", "-alpha", "off", crop], check=True)
        golden = os.path.join(golden_dir, f"mix-{name}-{look}.png")
        if write_goldens:
            os.makedirs(golden_dir, exist_ok=True)
            subprocess.run(["cp", crop, golden], check=True)
        wh, hh = (int(v) for v in geometry.split("+")[0].split("x"))
        ae = launch.compare_ae(golden, crop, "2%")
        check(f"golden {name} ({look})", 0 <= ae <= 0.001 * wh * hh, ae)

print(f"goldens done: {time.monotonic() - started:.1f} s")
# Idle: the window sleeps (no more than about a frame a second).
RECORD = re.compile(r"frame (\d+): ([0-9.]+) ms, ([0-9.]+) ms after the last; next (.*)$")
frames = []
q = Probe(extra_env={"ZADOZIV_LOG": "warn,zadoziv::frame=trace"}, trace=True)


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
