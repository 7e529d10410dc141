#!/usr/bin/env python3
"""The edit toolbar and the floating panels in the real program under an X server.

Toolbar keys clicked over the control channel ("ui.click") and as real X input (xdotool)
give the same session and the same picture, and the channel's screenshot equals the X
server's capture; "Window > Transport" by "ui.menu.invoke" opens the Transport window; a
plug-in parameter dragged by "ui.drag" is one undo step; golden images of the toolbar,
the Transport sections, the Big Counter and a plug-in window in both looks.

usage: toolbar.py <toolbar probe> <scratch folder> <goldens folder>
With ZADOZIV_UPDATE_GOLDENS=1 the goldens are written instead of compared (look at each
one before keeping it). Any failed check raises (non-zero exit status)."""
import atexit, json, os, shutil, socket, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

probe, scratch, goldens = sys.argv[1:4]
update = os.environ.get("ZADOZIV_UPDATE_GOLDENS") == "1"
env = dict(os.environ, HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch, ZADOZIV_NO_PREFS="1")
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")

# The tests' X server is 1024 × 768: the windows are 1000 points wide (the toolbar's row
# scrolls sideways there). Where the keys are in the probe's window (the row is fixed): the Spot and Grid
# mode keys, the Selector tool, a point in the Smart Tool bar's fringe above its painted
# part, the zoom preset "3", the Grid (lines) key.
SPOT, GRID, SELECTOR, SMART_FRINGE, PRESET_3 = (127, 52), (127, 72), (450, 55), (450, 37), (240, 75)
CLICKS = [(SPOT, False), (GRID, True), (SELECTOR, False), (SMART_FRINGE, False), (PRESET_3, False)]
TOOLBAR = "1000x84+0+24"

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


class Program:
    def __init__(self, name, *args):
        # A home of its own: no autosave of an earlier run is offered.
        home = os.path.join(scratch, name)
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        e = dict(env, HOME=home)
        self.p, self.s, self.f = launch.start([probe, *args], e, started=started)
        self.n = 0
        self.settle()

    def call(self, method, params=None):
        self.n += 1
        self.f.write((json.dumps({"id": self.n, "method": method, "params": params or {}}) + "\n").encode())
        self.f.flush()
        return json.loads(self.f.readline())

    def ok(self, method, params=None):
        r = self.call(method, params)
        assert r.get("ok"), r
        return r.get("result")

    def settle(self, frames=20):
        for _ in range(frames):
            self.ok("ui.inspect")
        time.sleep(0.3)
        self.ok("ui.inspect")

    def edit(self):
        return self.ok("session.inspect")

    def shot(self, name):
        self.settle()
        path = os.path.join(scratch, name + ".png")
        self.ok("ui.screenshot", {"path": path})
        return path

    def window(self):
        return launch.find_window("Dazuvoda Ridoz", pid=self.p.pid)

    def quit(self):
        self.ok("app.quit")
        assert self.p.wait(timeout=60) == 0


def ae(a, b, fuzz=None):
    args = ["compare", "-metric", "AE", "-alpha", "off"] + (["-fuzz", fuzz] if fuzz else []) + [a, b, "null:"]
    r = subprocess.run(args, capture_output=True, text=True)
    return float(r.stderr.split()[0])


def crop(shot, region, name):
    cut = os.path.join(scratch, name + ".png")
    subprocess.run(["convert", shot, "-crop", region, "+repage", "-alpha", "off", cut], check=True)
    return cut


def golden(name, shot, region):
    cut = crop(shot, region, "cut-" + name)
    want = os.path.join(goldens, "toolbar-" + name + ".png")
    if update:
        shutil.copyfile(cut, want)
        print("wrote", want)
        return
    w, h = (int(v) for v in region.split("+")[0].split("x"))
    differ = ae(want, cut, "2%")
    check(f"golden {name}", differ <= 0.001 * w * h, f"{differ:.0f} of {w * h} pixels differ")


def edit_state(p):
    s = p.edit()
    return {k: s.get(k) for k in ("edit_mode", "tool", "zoom", "undo", "grid", "nudge")}


# --- The same clicks over the channel and as X input.
a = Program("channel", "--size", "1000", "500")
for (x, y), shift in CLICKS:
    a.ok("ui.click", {"x": x, "y": y, "shift": shift})
    a.settle(5)
a.ok("ui.move", {"x": 1, "y": 499})
a.settle(5)
channel_state = edit_state(a)
check("Spot, then the Smart Tool bar's fringe chose the Smart tool",
      channel_state["edit_mode"] == "Spot" and channel_state["tool"] == "Smart", channel_state)
channel_shot = a.shot("channel")
xcap = os.path.join(scratch, "xcap.png")
subprocess.run(["import", "-window", a.window(), xcap], check=True)
check("the channel's screenshot equals the X capture", ae(channel_shot, xcap) == 0)
a.quit()

b = Program("xinput", "--size", "1000", "500")
wid = b.window()
subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=False)
for (x, y), shift in CLICKS:
    args = ["xdotool", "mousemove", "--window", wid, str(x), str(y)]
    if shift:
        args += ["keydown", "shift", "click", "1", "keyup", "shift"]
    else:
        args += ["click", "1"]
    subprocess.run(args, check=True)
    b.settle(5)
subprocess.run(["xdotool", "mousemove", "--window", wid, "1", "499"], check=True)
b.settle(5)
check("xdotool gives the same session", edit_state(b) == channel_state, f"{edit_state(b)} != {channel_state}")
x_shot = b.shot("xinput")
a_cut, b_cut = crop(channel_shot, TOOLBAR, "a-toolbar"), crop(x_shot, TOOLBAR, "b-toolbar")
check("and the same toolbar picture", ae(a_cut, b_cut) == 0, ae(a_cut, b_cut))

# --- Window > Transport through the menu, closed again by its flag's command.
r = b.call("ui.menu.invoke", {"path": "Window > Transport"})
b.settle(5)
check("Window > Transport opens the Transport window", r.get("ok") and b.ok("ui.inspect")["ui"]["show_transport"], r)
b.quit()

# --- A parameter dragged: one undo step.
def compressor(p):
    full = p.ok("session.inspect", {"detail": "full"})
    return next(i for i in full["tracks"][0]["inserts"] if i["plugin"] == "compressor")


c = Program("drag", "--plugins", "--size", "1000", "760")
check("the compressor holds no values", not compressor(c)["params"], compressor(c))
c.ok("ui.drag", {"x": 740, "y": 178, "to_x": 800, "to_y": 178, "steps": 12})
c.settle(20)  # a frame a step: the drag is over before the undo
check("the drag set the threshold", compressor(c)["params"], compressor(c))
r = c.call("command", {"command": "edit.undo", "params": {}})
c.settle(5)
check("one undo takes the whole drag back", r.get("ok") and not compressor(c)["params"], (r, compressor(c)))
c.quit()

# --- Goldens: the toolbar, the Transport sections, the Big Counter and a plug-in window.
# The plug-in window's lower edge covers the Transport window's corner; a click on the
# Transport window's title brings it to the front for its own picture.
WINDOWS = {"big-counter": "546x143+55+61", "plugin": "366x423+615+115"}
TRANSPORT, TRANSPORT_TITLE = "354x175+395+495", (480, 510)
for look in ("dark", "light"):
    extra = ["--light"] if look == "light" else []
    g = Program("strip-" + look, "--size", "1000", "500", *extra)
    golden(f"strip-{look}", g.shot("strip-" + look), TOOLBAR)
    g.quit()
    g = Program("windows-" + look, "--transport", "--big-counter", "--plugins", "--size", "1000", "760", *extra)
    shot = g.shot("windows-" + look)
    for name, region in WINDOWS.items():
        golden(f"{name}-{look}", shot, region)
    g.ok("ui.move", {"x": TRANSPORT_TITLE[0], "y": TRANSPORT_TITLE[1]})
    g.settle(5)
    g.ok("ui.click", {"x": TRANSPORT_TITLE[0], "y": TRANSPORT_TITLE[1]})
    g.settle(5)
    golden(f"transport-{look}", g.shot("transport-" + look), TRANSPORT)
    g.quit()
print("done")
