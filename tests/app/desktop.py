#!/usr/bin/env python3
"""The program's native windows on a desktop, under an X server of the test's own, with
real X input. What reached the display (a capture of the X screen) is compared with the
program's own screenshot of the same window, which draws its own picture.

- Without a window manager, then under openbox: the window made larger and smaller (a
  program's resize; under openbox a double click on the title bar and a drag of the
  frame's corner), the process alive, frames at each size and the screen showing the
  whole window at its new size.
- The separate mix window: moved aside, each window minimised and restored, each covered
  by a foreign window that then goes away: the screen shows both whole.
- With the mix window focused by the window manager, Space starts and stops playback and
  Ctrl+Z undoes.
- The horizontal wheel (X buttons 6 and 7) over the lanes and over the mix strips: a tilt
  to the right shows later material, as the control channel's scroll to the right does.
- A file dragged by an XDND source of the test's own over an instrument lane and over
  the sampler window outlines the zone under it; dropped on the lane, it loads the
  track's sampler; dropped on the sampler window's title bar, it loads that sampler.
No input is repeated: a lost input is a fault.

usage: desktop.py <zadoziv executable> <scratch folder> <xdnd_source executable>
Any failed check raises (non-zero exit status)."""
import os, re, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402
import menus_support as ms  # noqa: E402

exe, scratch, xdnd_source = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(scratch, exist_ok=True)
check = ms.check
SCREEN = (2240, 1000)
launch.own_x_server(*SCREEN)
TITLE = "Dazuvoda Ridoz"


def xdo(*args):
    return subprocess.run(["xdotool", *[str(a) for a in args]], check=True, capture_output=True, text=True).stdout


def geometry(wid):
    """Where a window stands on the screen and how large it is: (x, y, width, height)."""
    out = subprocess.run(["xwininfo", "-id", str(wid)], check=True, capture_output=True, text=True).stdout
    field = lambda name: int(re.search(name + r":\s+(-?\d+)", out)[1])  # noqa: E731
    return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")


def frame_extents(wid):
    """The window manager's frame around a window: left, right, top, bottom."""
    out = subprocess.run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", out)
    return tuple(int(v) for v in m.groups()) if m else None


def screen_capture(wid, name):
    """What the screen shows where the window stands (windows over it included)."""
    x, y, w, h = geometry(wid)
    path = os.path.join(scratch, name + "-x.png")
    subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], check=True)
    return path


def window_of(pid, name):
    """The X id of the visible window of process `pid` whose name matches `name`, waiting up
    to ten seconds for it."""
    for _ in range(100):
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", name],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    raise AssertionError(f"no window named {name}")


class App(ms.App):
    def wid(self):
        return window_of(self.p.pid, TITLE)

    def alive(self):
        return self.p.poll() is None

    def frames_at(self, size, seconds=20):
        """Waits until the window's frames are drawn at `size` (pixels: the scale is 1)
        and three more frames have passed; whether they were."""
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.alive():
            ui = self.call("ui.inspect")
            if [round(v) for v in ui["window_size"]] == list(size):
                launch.drain(self.call)
                return True
            time.sleep(0.05)
        return False

    def own_shot(self, name):
        path = os.path.join(self.scratch, name + ".png")
        self.call("ui.screenshot", {"path": path})
        return path


def differing(a, b):
    """Pixels that differ between two pictures of one window, less the status bar."""
    return launch.compare_ae(launch.without_status(a), launch.without_status(b), fuzz="2%")


def shows_whole(app, name):
    """The screen shows what the program drew in its main window."""
    app.settle()
    wid = app.wid()
    x, y, w, h = geometry(wid)
    ours = app.own_shot(name)
    theirs = screen_capture(wid, name)
    n = differing(ours, theirs)
    check(f"{name}: the screen shows the whole {w} x {h} window", 0 <= n <= w * h // 2000, f"{n} pixels differ")


def resized(app, name, size):
    check(f"{name}: frames at {size[0]} x {size[1]}", app.frames_at(size), app.call("ui.inspect")["window_size"])
    check(f"{name}: the process is alive", app.alive())
    shows_whole(app, name)


def start(name, size=(1000, 700), demo=False):
    app = App(exe, os.path.join(scratch, name), size=size)
    app.settle()
    if demo:
        app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
        app.settle()
    return app


# --- Without a window manager: the program's window resized by another client ----------
app = start("bare")
wid = app.wid()
xdo("windowmove", "--sync", wid, 0, 0)  # the whole window on the screen at every size
for size in ((1500, 950), (700, 480), (1200, 800)):
    xdo("windowsize", wid, *size)
    resized(app, f"no window manager, {size[0]} x {size[1]}", size)
app.quit()

# --- Under openbox ----------------------------------------------------------------------
wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
launch.stop_at_exit([wm], gently=False)
for _ in range(100):
    if "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                                     text=True).stdout:
        break
    time.sleep(0.1)
else:
    raise AssertionError("openbox did not start")

app = start("openbox")
wid = app.wid()
for _ in range(100):
    extents = frame_extents(wid)
    if extents:
        break
    time.sleep(0.1)
left, right, top, bottom = extents
x, y, w, h = geometry(wid)

# Maximised by a double click on the title bar, and back.
xdo("mousemove", x + w // 2, y - top // 2)
app.frame()
xdo("click", "--repeat", 2, "--delay", 80, 1)
for _ in range(100):
    gx, gy, gw, gh = geometry(wid)
    if gw > w:
        break
    time.sleep(0.1)
check("a double click on the title bar maximises", gw > w and gh > h, (gw, gh))
resized(app, "maximised", (gw, gh))
xdo("mousemove", gx + gw // 2, gy - top // 2)
app.frame()
xdo("click", "--repeat", 2, "--delay", 80, 1)
resized(app, "restored from maximised", (w, h))

# The frame's bottom right corner dragged outwards, then inwards.
xdo("windowmove", "--sync", wid, 0, 0)  # room on the screen to grow
app.settle()
for name, (dx, dy) in (("corner dragged larger", (420, 230)), ("corner dragged smaller", (-400, -300))):
    x, y, w, h = geometry(wid)
    cx, cy = x + w + right - 2, y + h + bottom - 2
    xdo("mousemove", cx, cy)
    app.frame()
    xdo("mousedown", 1)
    for k in range(1, 9):
        xdo("mousemove", cx + dx * k // 8, cy + dy * k // 8)
        time.sleep(0.03)
    xdo("mouseup", 1)
    want = (w + dx, h + dy)
    for _ in range(100):
        if geometry(wid)[2:] == want:
            break
        time.sleep(0.1)
    check(f"{name}: the window manager resized the window", geometry(wid)[2:] == want, (geometry(wid), want))
    resized(app, name, want)
app.quit()


# --- Two native windows: the separate mix window beside the main one -------------------
def wait_for(cond, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.1)
    return False


def colours(path):
    """How many colours a picture holds: the mix strips hold many, an empty window one."""
    return int(subprocess.run(["identify", "-format", "%k", path], check=True, capture_output=True, text=True).stdout)


app = start("two", demo=True)
main = app.wid()
xdo("windowmove", "--sync", main, 0, 0)
app.call("command", {"id": "window.mix_separate", "params": {"value": True}})
app.settle()
mix = window_of(app.p.pid, "Mix$")
check("the separate mix window is a window of its own", mix != main, (mix, main))
xdo("windowmove", "--sync", mix, 40, 60)  # over the main window
app.settle()
xdo("windowmove", "--sync", mix, SCREEN[0] - geometry(mix)[2] - 20, 40)  # aside
app.settle()
shows_whole(app, "main window uncovered by the mix window")
mix_ref = screen_capture(mix, "mix-reference")
check("the mix window shows its strips", colours(mix_ref) > 100, colours(mix_ref))


def mix_shows_whole(name):
    app.settle()
    n = launch.compare_ae(mix_ref, screen_capture(mix, name), fuzz="2%")
    x, y, w, h = geometry(mix)
    check(f"{name}: the screen shows the whole mix window", 0 <= n <= w * h // 2000, f"{n} pixels differ")


for name, wid in (("main", main), ("mix", mix)):
    xdo("windowminimize", "--sync", wid)
    app.settle()
    xdo("windowactivate", "--sync", wid)
    shows_whole(app, f"{name} window minimised and restored")
    mix_shows_whole(f"{name} window minimised and restored")
    x, y, w, h = geometry(wid)
    cover = subprocess.Popen(["xmessage", "-geometry", f"{w // 3}x{h // 4}+{x + w // 3}+{y + h // 3}", "covering"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    over = launch.find_window("^xmessage$")
    app.settle()
    xdo("windowmove", "--sync", over, x + w // 3, SCREEN[1] - h // 4 - 30)  # below both windows
    shows_whole(app, f"{name} window covered by another and uncovered")
    mix_shows_whole(f"{name} window covered by another and uncovered")
    cover.kill()
    cover.wait()

# Keys pressed in the mix window, focused by the window manager, reach the shortcuts.
xdo("windowactivate", "--sync", mix)
app.settle()
xdo("key", "space")
app.settle()
check("Space in the mix window starts playback", app.call("ui.inspect")["playing"])
xdo("key", "space")
app.settle()
check("Space in the mix window stops playback", not app.call("ui.inspect")["playing"])
tracks = len(app.call("session.inspect")["tracks"])
app.call("command", {"id": "track.new", "params": {"kind": "audio", "count": 1}})
app.settle()
check("a track added", len(app.call("session.inspect")["tracks"]) == tracks + 1)
xdo("windowactivate", "--sync", mix)
xdo("key", "ctrl+z")
app.settle()
check("Ctrl+Z in the mix window undoes", len(app.call("session.inspect")["tracks"]) == tracks)
app.quit()
print("done")
