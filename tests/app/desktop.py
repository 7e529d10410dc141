#!/usr/bin/env python3
"""The program's native windows on a desktop, under an X server of the test's own, with
real X input. What reached the display (a capture of the X screen) is compared with the
program's own screenshot of the same window, which draws its own picture.

- Without a window manager, then under openbox: the window made larger and smaller (a
  program's resize; under openbox a double click on the title bar and a drag of the
  frame's corner), the process alive, frames at each size and the screen showing the
  whole window at its new size; made smaller than its least size by another client
  without a window manager, it goes back to it. Saved as large as the screen, under openbox, the window
  opens maximised and, un-maximised, lies whole in the work area.
- The main window destroyed by another client (XDestroyWindow): the program ends with a
  non-zero status and a log line saying why, and the next start offers its unsaved work.
- The separate mix window: at scale 1.5 fitted to the work area with its frame; moved
  aside, each window minimised and restored, each covered by a foreign window that then
  goes away: the screen shows both whole. Destroyed by
  another client, it closes as its close button does and the log says why.
- With the mix window focused by the window manager, Space starts and stops playback and
  Ctrl+Z undoes.
- Without a window manager at scale 1.0 and under openbox (started after the program) at
  1.5, the separate mix window over the main one: saved open, it opens at its size in
  points and carries the session's name; opened, it comes in front and at the scale. A
  fader dragged there is one undo step, moves finely once Control is pressed in the middle
  of the drag, and in Touch, playing, writes automation. What a
  click or a key there asks for (EQ 7-Band's window, the send window, New Tracks, Bounce
  Mix; under openbox with the main window minimised) brings the main window, where it is
  drawn, in front with the keyboard (the screen shows it), and once it has closed the
  window the user last clicked or typed in comes in front: the mix window, also while
  Transport asked for from it stays open (Big Counter, New Tracks, Bounce Mix), the main
  window after a click on its Clips list (Automation); Ctrl+= there brings the main
  window in front; the click
  that makes the main window active opens its menu, in front of the mix window; a menu of
  the mix window is an open popup for the control channel; typed into a strip's comments
  after typing into the main window's Find clips, with the history full, the comments are
  one undo step, and Space there then plays and Ctrl+Z undoes them; the mix window closed (or,
  without a window manager, destroyed) while it has the keyboard, a key reaches the main
  window.
- The horizontal wheel (X buttons 6 and 7) over the lanes and over the mix strips: a tilt
  to the right shows later material, as the control channel's scroll to the right does.
- A file dragged by an XDND source of the test's own over an instrument lane and over
  the sampler window outlines the zone under it; dropped on the lane, it loads the
  track's sampler; dropped on the sampler window's title bar, it loads that sampler.
No input is repeated: a lost input is a fault.

usage: desktop.py <zadoziv executable> <scratch folder> <xdnd_source executable> windows|front|input
"windows" runs the first three, "front" the fourth, "input" the last two (under openbox).
Any failed check raises (non-zero exit status)."""
import json, os, re, subprocess, sys, time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402
import menus_support as ms  # noqa: E402

exe, scratch, xdnd_source, part = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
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
    """The X id of the visible window of process `pid` whose name matches `name`, waiting
    for it as long as the test's limit allows."""
    def found():
        ids = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", name],
                             capture_output=True, text=True).stdout.split()
        return ids[0] if ids else None

    return launch.wait_for(f"no window named {name}", found)


class App(ms.App):
    def __init__(self, exe, scratch, size=(1000, 700), scale=None, saved=None):
        super().__init__(exe, scratch, size=size, scale=scale, saved=saved)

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


def start(name, size=(1000, 700), demo=False, scale=None):
    app = App(exe, os.path.join(scratch, name), size=size, scale=scale)
    app.settle()
    if demo:
        app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
        app.settle()
    return app


def start_manager():
    """openbox on the test's X server, once it manages windows."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    launch.stop_at_exit([wm], gently=False)
    launch.wait_for("openbox did not start", lambda: "window id" in subprocess.run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout, wm)


def stacked_top(wid):
    """Whether the window manager stacks `wid` above the program's other windows."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], capture_output=True, text=True).stdout
    ids = [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", out)]
    return bool(ids) and ids[-1] == int(wid)


def focused():
    return xdo("getwindowfocus").strip()


def wait_until(cond, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.1)
    return cond()


def shows_in_front(app, wid, name, scale):
    """The screen shows what the program drew in its main window (the menu bar and the
    status line left out: they are not what lies in front), nothing over it."""
    app.settle()
    _, _, w, h = geometry(wid)

    def body(path):
        out = path[:-4] + "-middle.png"
        subprocess.run(["convert", path, "-crop", f"{w}x{h - round(50 * scale)}+0+{round(26 * scale)}", "+repage", out],
                       check=True)
        return out

    n = launch.compare_ae(body(app.own_shot(name)), body(screen_capture(wid, name)), fuzz="2%")
    check(f"{name}: the screen shows it in front", 0 <= n <= w * h // 2000, f"{n} pixels differ")


def on_top(wid, below):
    """Whether the window `wid` lies above the window `below`: in the window manager's
    stacking list, or without one in the X server's order of the root's children."""
    if frame_extents(wid) is not None:
        out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], capture_output=True, text=True).stdout
        order = [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", out)]  # bottom to top
    else:
        out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
        order = [int(v, 16) for v in re.findall(r"^\s+(0x[0-9a-f]+) ", out, re.M)][::-1]  # listed top to bottom
    return int(wid) in order and int(below) in order and order.index(int(wid)) > order.index(int(below))


# Places in the separate mix window, in points, at its top left with the demo session: the
# first strip's (Kick's) insert A (EQ 7-Band) and C (empty) and its fader's cap at -3 dB,
# and the second strip's (Snare's) send A level bar.
KICK_EQ, KICK_EMPTY, KICK_FADER, SNARE_SEND_LEVEL = (56, 34), (56, 66), (38, 497), (193, 140)
# With View › Mix Window Views › Comments on: Kick's comments and the label of its I / O.
KICK_COMMENTS, KICK_IO = (56, 240), (56, 276)


def two_windows_in_front(managed, scale):
    """The separate mix window over the main one, focused by a real click. A fader dragged
    there is one undo step and, in Touch while playing, writes automation. What it asks
    for comes up in front (the main window, where it is drawn, is raised and takes the
    keyboard; minimised, it is restored first) and the mix window comes back in front once
    that has closed: EQ 7-Band's window, the send window, New Tracks and Bounce Mix. Ctrl+=
    there brings the main window in front, the first click on the main window acts (without
    a window manager, it comes in front of the mix window: its menu shows). Closed or
    destroyed while it has the keyboard, the keyboard goes back to the main window.
    Under openbox, started after the program: saved open, the mix window opens at its size
    in points and carries the session's name; opened again, it comes in front.
    Returns the capture of the mix window."""
    name = f"{'openbox' if managed else 'no window manager'}, scale {scale}"
    app = App(exe, os.path.join(scratch, f"front-{int(managed)}"), scale=scale,
              saved={"mix_separate": True} if managed else None)
    app.settle()
    app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
    app.call("ui.menu.invoke", {"path": "Window > Clip List"})  # a row of it is clicked below
    app.settle()
    main = app.wid()
    xdo("windowmove", "--sync", main, 0, 0)
    title = "Midnight Groove  \u2014  Mix"
    if managed:
        mix = window_of(app.p.pid, "Mix$")
        mw = geometry(mix)[2]
        check(f"{name}: saved open, the mix window opens 1100 points wide", mw == round(1100 * scale), mw)
        check(f"{name}: the mix window carries the session's name", wait_until(lambda: xdo("getwindowname", mix).strip() ==
                                                                               title), xdo("getwindowname", mix))
        start_manager()
        app.call("command", {"id": "window.mix_separate", "params": {"value": False}})
        app.settle()
    app.call("command", {"id": "window.mix_separate", "params": {"value": True}})
    app.settle()
    mix = window_of(app.p.pid, "Mix$")
    if managed:
        # Its 720 points are 1080 pixels at 1.5, more than the screen's 1000: with the
        # window manager's frame around it, it is fitted to the work area, as the main
        # window is.
        def in_work_area():
            _, y, _, h = geometry(mix)
            frame = frame_extents(mix)
            return frame is not None and y - frame[2] >= 0 and y + h + frame[3] <= SCREEN[1]
        check(f"{name}: the mix window with its frame lies in the work area", wait_until(in_work_area),
              (geometry(mix), frame_extents(mix)))
    xdo("windowmove", "--sync", mix, 40, 60)  # over the main window, its right part beside it
    app.settle()
    if managed:
        check(f"{name}: the mix window opens in front", wait_until(lambda: stacked_top(mix)))
    mx, my, mw, mh = geometry(mix)
    check(f"{name}: the mix window's width follows the scale", mw == round(1100 * scale), (mw, mh))
    beside = (mx + mw - 30, my + mh // 2)  # the mix window's empty right end, clear of the main window

    def at(p):
        return mx + round(p[0] * scale), my + round(p[1] * scale)

    def click_at(x, y):
        """Moves there, lets a frame see the pointer rest, then clicks."""
        xdo("mousemove", x, y)
        app.frame()
        xdo("click", 1)
        app.settle()

    def click_mix():
        click_at(*beside)
        check(f"{name}: a click focuses the mix window", wait_until(lambda: focused() == mix), focused())

    def mix_in_front(after):
        check(f"{name}: {after}, the mix window is in front again with the keyboard",
              wait_until(lambda: focused() == mix and on_top(mix, main)), focused())

    def main_in_front(what):
        check(f"{name}: the main window takes the keyboard for {what}", wait_until(lambda: focused() == main), focused())
        shows_in_front(app, main, f"{name}: {what} opened in the mix window", scale)

    capture = os.path.join(scratch, f"front-mix-{int(managed)}-top.png")  # the strips' top left
    subprocess.run(["convert", screen_capture(mix, f"front-mix-{int(managed)}"), "-crop", "900x400+0+0", "+repage",
                    capture], check=True)

    # The mix window in front and active: the first click on the main window's menu bar
    # opens the menu, its Window menu in front of the mix window.
    click_mix()
    gx, gy, _, _ = geometry(main)
    window_menu = ms.bar_menus(app.shot("bar"))[-1]
    click_at(gx + sum(window_menu) // 2, gy + round(12 * scale))
    check(f"{name}: the click that makes the main window active opens the menu", app.call("ui.inspect")["popup_open"])
    shows_in_front(app, main, f"{name}: the main window's Window menu", scale)
    xdo("key", "Escape")
    app.settle()

    # A fader dragged in the mix window: one undo step; in Touch, while playing, the pass
    # writes the volume as it goes.
    def kick():
        return next(t for t in app.call("session.inspect", {"detail": "full"})["tracks"] if t["name"] == "Kick")

    def fader_drag(dy, ctrl_at=None):
        """A drag of Kick's fader by dy points in 8 moves: the volume's change and the undo
        steps it made; with `ctrl_at`, Control is pressed alone before that move (the
        pointer still) and the volume after each move comes too."""
        volume, steps = kick()["volume_db"], len(app.call("command", {"id": "engine.history"})["undo"])
        x, y = at((KICK_FADER[0], KICK_FADER[1] + fader_drag.moved))
        xdo("mousemove", x, y)
        app.frame()
        xdo("mousedown", 1)
        volumes = [volume]
        for k in range(1, 9):
            if k == ctrl_at:
                xdo("keydown", "ctrl")
                app.settle()
            xdo("mousemove", x, y + round(dy * scale) * k // 8)
            app.frame()
            if ctrl_at:
                app.settle()
                volumes.append(kick()["volume_db"])
        xdo("mouseup", 1)
        if ctrl_at:
            xdo("keyup", "ctrl")
        app.settle()
        fader_drag.moved += dy
        moved = kick()["volume_db"] - volume, len(app.call("command", {"id": "engine.history"})["undo"]) - steps
        return (*moved, volumes) if ctrl_at else moved

    fader_drag.moved = 0
    click_mix()
    moved, steps = fader_drag(40)
    check(f"{name}: a fader drag in the mix window is one undo step", moved < -3 and steps == 1, (moved, steps))
    # Control pressed alone in the middle of the drag, the pointer still: a tenth of the rate
    # from then on, in this window too.
    _, _, volumes = fader_drag(40, ctrl_at=5)
    coarse, fine = volumes[4] - volumes[2], volumes[8] - volumes[6]
    check(f"{name}: Ctrl pressed in the middle of a fader drag in the mix window moves it finely from then on",
          coarse < 0 and 0 < fine / coarse < 0.25, volumes)
    if not managed:
        app.call("command", {"id": "mix.automation_mode", "params": {"tracks": [kick()["id"]], "mode": "touch"}})
        app.call("command", {"id": "transport.play"})
        app.settle()
        moved, _ = fader_drag(-40)
        app.call("command", {"id": "transport.stop"})
        app.settle()
        lanes = [lane for lane in kick()["automation"] if lane["param"] == "volume"]
        points = len(lanes[0]["points"]) if lanes else 0
        check(f"{name}: in Touch, while playing, a fader drag in the mix window writes automation",
              moved > 3 and points >= 5, (moved, points))

    # EQ 7-Band's window and the send window, opened by a click in the mix window.
    for what, place in (("EQ 7-Band's window", KICK_EQ), ("the send window", SNARE_SEND_LEVEL)):
        click_mix()
        before = app.own_shot(f"{name} before {what}")
        click_at(*at(place))
        main_in_front(what)
        check(f"{name}: {what} shows", launch.compare_ae(before, app.own_shot(f"{name} {what}")) > 5000)
        if place == KICK_EQ:
            check(f"{name}: {what} is listed", app.call("ui.inspect")["ui"]["plugin_windows"] == [[kick()["id"], 0]])
            app.call("command", {"id": "window.hide_floating"})
        else:
            xdo("key", "Escape")
        app.settle()
        mix_in_front(f"{what} closed")

    # Automation asked for from the mix window (Ctrl+4), then a click on a row of the main
    # window's Clips list, then Automation closed by its close button (at its first place,
    # 260 points wide): the main window, the one last worked in, stays in front with the
    # keyboard.
    click_mix()
    xdo("key", "ctrl+4")
    app.settle()
    check(f"{name}: Ctrl+4 in the mix window opens Automation", app.call("ui.inspect")["ui"]["show_automation"])
    main_in_front("Automation")
    lanes = app.call("ui.inspect")["edit_layout"]["timeline"]  # the Clips list lies beside the lanes
    gx, gy, _, _ = geometry(main)
    click_at(gx + round((lanes[2] + 40) * scale), gy + round((lanes[1] + 30) * scale))
    click_at(gx + round((60 + 260 + 16 - 14) * scale), gy + round(69 * scale))
    check(f"{name}: Automation closed by its close button", not app.call("ui.inspect")["ui"]["show_automation"])
    time.sleep(0.5)
    app.settle()
    check(f"{name}: Automation closed after a click in the Clips list, the main window stays in front",
          focused() == main and on_top(main, mix), (focused(), main, mix))
    shows_in_front(app, main, f"{name}: Automation closed after a click in the main window", scale)

    # Transport asked for from the mix window stays open; Big Counter, asked for from it
    # later, closed by its key in the main window: the mix window, the one last worked in,
    # comes in front; then New Tracks and Bounce Mix below, Transport still open.
    for keys, flag, what in (("ctrl+1", "show_transport", "Transport"), ("ctrl+3", "show_big_counter", "Big Counter")):
        click_mix()
        xdo("key", keys)
        app.settle()
        check(f"{name}: {keys} in the mix window opens {what}", app.call("ui.inspect")["ui"][flag])
        main_in_front(what)
    xdo("key", "ctrl+3")
    app.settle()
    ui = app.call("ui.inspect")["ui"]
    check(f"{name}: Big Counter closed, Transport open", not ui["show_big_counter"] and ui["show_transport"])
    mix_in_front("Big Counter closed (Transport still open)")

    if managed:
        xdo("windowminimize", "--sync", main)
        app.settle()
    for keys, modal in (("ctrl+shift+n", "new_tracks"), ("ctrl+alt+b", "bounce")):
        click_mix()
        xdo("key", keys)
        app.settle()
        check(f"{name}: {keys} in the mix window opens {modal}", app.call("ui.inspect")["modal"] == modal)
        main_in_front(modal + (" (the main window minimised)" if managed and modal == "new_tracks" else ""))
        xdo("key", "Escape")
        app.settle()
        check(f"{name}: Escape answers {modal}", app.call("ui.inspect")["modal"] is None)
        mix_in_front(f"{modal} answered (Transport still open)")
    app.call("command", {"id": "window.transport", "params": {"value": False}})
    app.settle()
    if managed:
        # A menu of the mix window (an empty insert slot's; the window manager raised the
        # window on the click) counts as an open popup.
        click_mix()
        click_at(*at(KICK_EMPTY))
        check(f"{name}: a menu open in the mix window is an open popup", app.call("ui.inspect")["popup_open"])
        xdo("key", "Escape")
        app.settle()
        check(f"{name}: Escape closes the mix window's menu", not app.call("ui.inspect")["popup_open"])
    click_mix()
    xdo("key", "ctrl+equal")
    app.settle()
    check(f"{name}: Ctrl+= in the mix window brings the main window in front", wait_until(lambda: focused() == main))

    # Typed in the main window's Find clips, then in a strip's comments in the mix window
    # with the history full: the keys go to the window that has the keyboard, the comments
    # are one undo step; a click beside the strips leaves the field, and Space there plays
    # and Ctrl+Z undoes the comments.
    app.call("ui.set", {"show_clip_list": True})
    app.call("ui.menu.invoke", {"path": "View > Mix Window Views > Comments"})
    hats = next(t for t in app.call("session.inspect", {"detail": "full"})["tracks"] if t["name"] == "Hats")["id"]
    for k in range(205):
        app.call("command", {"id": "mix.pan", "params": {"tracks": [hats], "pan": (k % 2) / 10}})
    app.settle()

    def comment_steps():
        return app.call("command", {"id": "engine.history"})["undo"].count("Track Comments")

    xdo("windowmove", "--sync", mix, 1040, 60)  # beside the main window's Find clips
    app.settle()
    cx, cy, _, _ = geometry(mix)
    gx, gy, gw, _ = geometry(main)
    click_at(gx + gw - round(150 * scale), gy + round(171 * scale))  # Find clips
    xdo("type", "kick")
    app.settle()
    check(f"{name}: the main window has the keyboard for Find clips", focused() == main, focused())
    click_at(cx + round(KICK_COMMENTS[0] * scale), cy + round(KICK_COMMENTS[1] * scale))
    xdo("type", "snare")
    app.settle()
    check(f"{name}: typed in the mix window's comments, with the history full, one undo step",
          kick().get("comments") == "snare" and comment_steps() == 1, (kick().get("comments"), comment_steps()))
    click_at(cx + round(KICK_IO[0] * scale), cy + round(KICK_IO[1] * scale))  # the field lets go
    xdo("key", "space")
    app.settle()
    check(f"{name}: after typing in Find clips, Space in the mix window plays", app.call("ui.inspect")["playing"])
    xdo("key", "space")
    xdo("key", "ctrl+z")
    app.settle()
    check(f"{name}: Ctrl+Z in the mix window undoes the comments", not kick().get("comments") and comment_steps() == 0,
          kick().get("comments"))
    xdo("windowmove", "--sync", mix, 40, 60)
    app.settle()
    click_mix()
    if managed:
        app.call("command", {"id": "window.mix_separate", "params": {"value": False}})
    else:
        destroy_window(mix)
    check(f"{name}: the mix window closes", wait_until(lambda: not app.call("ui.inspect")["ui"]["mix_separate"]))
    app.settle()
    xdo("key", "space")
    app.settle()
    check(f"{name}: after the mix window {'closed' if managed else 'was destroyed'}, a key reaches the main window",
          app.call("ui.inspect")["playing"])
    xdo("key", "space")
    app.settle()
    app.quit()
    return capture


def destroy_window(wid):
    """XDestroyWindow of another client's window, as a hostile client may."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(None)
    assert d, "no display"
    x11.XDestroyWindow(d, int(wid))
    x11.XCloseDisplay(d)  # flushes the request


def destroyed(app, wid):
    """The changed session's autosave written, the main window destroyed from outside: the
    program ends at once, and a new start offers the work back."""
    app.call("command", {"id": "track.new", "params": {"kind": "audio", "count": 1}})
    cfg = os.path.join(app.scratch, "cfg")
    saved = lambda: [d for d in os.listdir(os.path.join(cfg, "Autosave"))  # noqa: E731
                     if os.path.exists(os.path.join(cfg, "Autosave", d, "session.rirav"))]
    for _ in range(100):
        if os.path.isdir(os.path.join(cfg, "Autosave")) and saved():
            break
        time.sleep(0.1)
    check("the changed session is autosaved", saved())
    destroy_window(wid)
    try:
        status = app.p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        status = None
    check("the main window destroyed from outside ends the program with a non-zero status", status not in (None, 0),
          status)
    logs = os.path.join(cfg, "logs")
    text = "".join(open(os.path.join(logs, f), errors="replace").read() for f in os.listdir(logs))
    check("the log says why", "the main window was destroyed by another X client" in text)
    env = dict(os.environ, ZADOZIV_CONFIG_DIR=cfg, HOME=app.scratch, ZADOZIV_CONTROL_ROOT=app.scratch)
    env.pop("ZADOZIV_NO_PREFS", None)
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    again = launch.Client([exe, "--no-audio", "--control", "0"], env)
    again.drain()
    modal = again.call("ui.inspect").get("modal")
    check("the next start offers the unsaved work back", modal and "recover" in json.dumps(modal).lower(), modal)
    again.quit()


def windows():
    # --- Without a window manager: the program's window resized by another client ----------
    app = start("bare")
    wid = app.wid()
    xdo("windowmove", "--sync", wid, 0, 0)  # the whole window on the screen at every size
    # Made smaller than its least size (960 x 600), it goes back to it: without a window
    # manager nothing else holds another client's resize to the size hints.
    for size, held in (((1500, 950), (1500, 950)), ((700, 400), (960, 600)), ((1200, 800), (1200, 800))):
        xdo("windowsize", wid, *size)
        resized(app, f"no window manager, {size[0]} x {size[1]}", held)
        check(f"no window manager, {size[0]} x {size[1]}: the X window is {held[0]} x {held[1]}",
              wait_until(lambda: geometry(wid)[2:] == held), geometry(wid))
    destroyed(app, wid)

    # --- Under openbox ------------------------------------------------------------------
    start_manager()
    app = start("openbox")
    wid = app.wid()
    left, right, top, bottom = launch.wait_for("openbox framed the window", lambda: frame_extents(wid))
    x, y, w, h = geometry(wid)

    # Maximised by a double click on the title bar, and back.
    xdo("mousemove", x + w // 2, y - top // 2)
    app.frame()
    xdo("click", "--repeat", 2, "--delay", 80, 1)
    launch.until(lambda: geometry(wid)[2] > w)
    gx, gy, gw, gh = geometry(wid)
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
        launch.until(lambda: geometry(wid)[2:] == want)
        check(f"{name}: the window manager resized the window", geometry(wid)[2:] == want, (geometry(wid), want))
        resized(app, name, want)
    app.quit()

    # Saved as large as the screen: the window opens maximised; un-maximised by a double
    # click on its title bar, the whole window, its frame included, lies in the work area
    # (openbox's is the screen), the status line on the screen.
    app = start("openbox, saved as large as the screen", size=SCREEN)
    wid = app.wid()
    maximised = lambda: app.call("ui.inspect")["ui"]["window_maximized"]  # noqa: E731
    check("saved as large as the screen, the window opens maximised", wait_until(maximised))
    x, y, w, h = geometry(wid)
    xdo("mousemove", x + w // 2, y - frame_extents(wid)[2] // 2)
    app.frame()
    xdo("click", "--repeat", 2, "--delay", 80, 1)
    check("a double click on the title bar un-maximises", wait_until(lambda: not maximised()))

    def in_work_area():
        app.settle()
        x, y, w, h = geometry(wid)
        left, right, top, bottom = frame_extents(wid)
        return x - left >= 0 and y - top >= 0 and x + w + right <= SCREEN[0] and y + h + bottom <= SCREEN[1]
    check("un-maximised, the whole window lies in the work area", wait_until(in_work_area),
          (geometry(wid), frame_extents(wid)))
    shows_whole(app, "un-maximised inside the work area")
    app.quit()


    # --- Two native windows: the separate mix window beside the main one -------------------
    def colours(path):
        """How many colours a picture holds: the mix strips hold many, an empty window one."""
        return int(subprocess.run(["identify", "-format", "%k", path], check=True, capture_output=True, text=True).stdout)


    # At scale 1.5, under openbox started before the program: the mix window's 720 points
    # are 1080 pixels, more than the screen's 1000; with its frame it is fitted to the work
    # area, 1100 points wide.
    app = start("mix at 1.5", scale=1.5)
    app.call("command", {"id": "window.mix_separate", "params": {"value": True}})
    app.settle()
    mix = window_of(app.p.pid, "Mix$")

    def mix_in_work_area():
        _, y, w, h = geometry(mix)
        frame = frame_extents(mix)
        return w == 1650 and frame is not None and y - frame[2] >= 0 and y + h + frame[3] <= SCREEN[1]
    check("at 1.5 the mix window is 1100 points wide and lies in the work area with its frame",
          wait_until(mix_in_work_area), (geometry(mix), frame_extents(mix)))
    app.quit()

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

    # The mix window destroyed by another client closes as its close button does: the mix
    # goes back into the main window, the log says why, and the program goes on.
    destroy_window(mix)
    for _ in range(100):
        ui = app.call("ui.inspect")
        if not ui["ui"]["mix_separate"]:
            break
        time.sleep(0.1)
    check("the mix window destroyed from outside closes, the mix back in the main window",
          not ui["ui"]["mix_separate"] and ui["ui"]["window"] == "Mix", (ui["ui"]["mix_separate"], ui["ui"]["window"]))
    logs = os.path.join(app.scratch, "cfg", "logs")
    text = "".join(open(os.path.join(logs, f), errors="replace").read() for f in os.listdir(logs))
    check("the log says why the mix window closed", "Mix\u201d was destroyed by another X client; it closes" in text)
    shows_whole(app, "main window after the mix window was destroyed")
    app.quit()




def input_cases():
    start_manager()
    # --- The horizontal wheel: X buttons 6 (left) and 7 (right) -----------------------------
    def pixels(path):
        """A picture's RGB pixels: an array of rows."""
        w, h = (int(v) for v in subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True,
                                                text=True).stdout.split())
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
        return numpy.frombuffer(raw, dtype=numpy.uint8).reshape(h, w, 3).astype(numpy.int16)


    def shift(before, after, top, bottom):
        """How far the picture's band of rows [top, bottom) moved left from `before` to
        `after` (negative: right), by the best match of the two."""
        a, b = before[top:bottom], after[top:bottom]
        w = a.shape[1]
        best = min(range(-w // 2, w // 2), key=lambda s: numpy.abs(a[:, max(s, 0):w + min(s, 0)] -
                                                                  b[:, max(-s, 0):w - max(s, 0)]).mean())
        return best


    app = start("wheel", demo=True)
    wid = app.wid()
    xdo("windowmove", "--sync", wid, 0, 0)
    app.settle()
    wx, wy, _, _ = geometry(wid)
    t = app.call("ui.inspect")["edit_layout"]["timeline"]
    LANES = (int(t[0] + t[2]) // 2, int(t[1] + t[3]) // 2)


    def tilt(at, button, n):
        """n clicks of X button `button` with the pointer at `at` (points of the window)."""
        xdo("mousemove", wx + at[0], wy + at[1])
        app.frame()
        xdo("click", "--repeat", n, "--delay", 40, button)
        app.settle()


    def channel_tilt(at, lines):
        """The control channel's scroll of `lines` to the right (negative: left)."""
        app.call("ui.scroll", {"x": at[0], "y": at[1], "dx": -lines, "unit": "line", "steps": abs(lines)})
        app.settle()


    def scroll():
        return app.call("session.inspect")["zoom"]["scroll"]


    steps = [scroll()]
    for how in (lambda: tilt(LANES, 7, 3), lambda: channel_tilt(LANES, 3), lambda: tilt(LANES, 6, 3),
                lambda: channel_tilt(LANES, -3)):
        how()
        steps.append(scroll())
    moved = [b - a for a, b in zip(steps, steps[1:])]
    check("over the lanes X button 7 shows later material, button 6 earlier, as the channel's scroll does",
          moved[0] > 0 and moved == [moved[0], moved[0], -moved[0], -moved[0]], steps)

    # Over the mix strips, more of them than the window shows.
    app.call("command", {"id": "track.new", "params": {"kind": "audio", "count": 5}})
    app.call("command", {"id": "window.mix"})
    app.settle()
    STRIPS = (500, 120)  # over the insert slots
    pictures = [pixels(app.own_shot("strips-0"))]
    for k, how in enumerate((lambda: tilt(STRIPS, 7, 2), lambda: channel_tilt(STRIPS, 2), lambda: tilt(STRIPS, 6, 2),
                             lambda: channel_tilt(STRIPS, -2))):
        how()
        pictures.append(pixels(app.own_shot(f"strips-{k + 1}")))
    moved = [shift(a, b, 60, 500) for a, b in zip(pictures, pictures[1:])]
    check("over the mix strips X button 7 shows later strips, button 6 earlier, as the channel's scroll does",
          moved[0] > 0 and moved == [moved[0], moved[0], -moved[0], -moved[0]], moved)
    app.quit()


    # --- Files dragged over the drop zones (XDND) -------------------------------------------
    ACCENT = (64, 132, 196)  # the dark look's accent: the drop outline


    def accent_pixels(picture, box):
        """Pixels of the accent colour in a box (x0, y0, x1, y1) of a picture."""
        x0, y0, x1, y1 = (int(v) for v in box)
        part = picture[y0:y1, x0:x1]
        return int((numpy.abs(part - numpy.array(ACCENT)).max(axis=2) <= 3).sum())


    tones = []
    for name in ("tone", "bell"):
        tones.append(os.path.join(scratch, name + ".wav"))
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", tones[-1], "synth", "0.5", "sine", "440"],
                       check=True)

    app = start("drag", size=(1200, 940), demo=True)
    wid = app.wid()
    xdo("windowmove", "--sync", wid, 0, 0)
    app.settle()
    wx, wy, W, H = geometry(wid)
    session = app.call("session.inspect")
    keys = next(tr for tr in session["tracks"] if tr["name"] == "Keys")
    hats = next(tr for tr in session["tracks"] if tr["name"] == "Hats")
    layout = app.call("ui.inspect")["edit_layout"]
    t = layout["timeline"]
    rows = {tid: r for tid, r in layout["rows"]}
    keys_lane = (t[0], rows[keys["id"]][1], rows[keys["id"]][2], rows[keys["id"]][3])
    hats_at = (int(t[0]) + 300, int(rows[hats["id"]][1] + rows[hats["id"]][3]) // 2)
    keys_at = (int(t[0]) + 300, int(keys_lane[1] + keys_lane[3]) // 2)
    # The pointer rests on the toolbar: the drag's own messages tell where the files are.
    xdo("mousemove", wx + 600, wy + 60)
    app.settle()


    class Drag:
        """The test's own drag source, carrying one file over the program's window."""

        def __init__(self, path):
            self.p = subprocess.Popen([xdnd_source, wid, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def step(self, *words):
            self.p.stdin.write(" ".join(str(w) for w in words) + "\n")
            self.p.stdin.flush()
            answer = self.p.stdout.readline().strip()
            app.settle()
            return answer

        def move(self, at):
            return self.step("move", wx + at[0], wy + at[1])

        def end(self):
            self.p.stdin.close()
            check("the drag source ends well", self.p.wait(timeout=30) == 0)


    def tracks_now():
        return [tr["name"] for tr in app.call("session.inspect")["tracks"]]


    names = tracks_now()
    quiet = pixels(app.own_shot("drag-none"))
    drag = Drag(tones[0])
    check("the window takes the drag", drag.step("enter") == "ok" and drag.move(hats_at) == "accept")
    over_audio = pixels(app.own_shot("drag-over-audio-lane"))
    drag.move(keys_at)
    over_keys = pixels(app.own_shot("drag-over-instrument-lane"))
    lane_edge = 2 * (keys_lane[2] - keys_lane[0])  # the outline's top and bottom, one pixel deep
    check("no outline while the file is over an audio lane",
          accent_pixels(over_audio, keys_lane) - accent_pixels(quiet, keys_lane) < 20)
    check("the instrument lane is outlined while the file is over it",
          accent_pixels(over_keys, keys_lane) - accent_pixels(quiet, keys_lane) >= lane_edge,
          accent_pixels(over_keys, keys_lane) - accent_pixels(quiet, keys_lane))
    check("the drop finishes", drag.step("drop") == "finished")
    drag.end()
    keys_now = next(tr for tr in app.call("session.inspect", {"detail": "full"})["tracks"] if tr["name"] == "Keys")
    check("dropped on the instrument lane, the file loads the track's sampler, no track is added",
          tracks_now() == names and "tone" in app.call("ui.inspect")["status"], app.call("ui.inspect")["status"])

    # The sampler window that opened: dragged over, it is outlined whole, its title bar too;
    # dropped on its title bar, the file loads that sampler.
    drag = Drag(tones[1])
    drag.step("enter")
    right = (W - 360, 300)  # in the sampler window (first placed at the window's right, 120 points down)
    check("the sampler window takes the drag", drag.move(right) == "accept")
    over_sampler = pixels(app.own_shot("drag-over-sampler"))
    diff = numpy.abs(over_sampler - numpy.array(ACCENT)).max(axis=2) <= 3
    before = numpy.abs(quiet - numpy.array(ACCENT)).max(axis=2) <= 3
    ys, xs = numpy.nonzero(diff & ~before)
    box = (int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1) if len(xs) else None
    check("the sampler window is outlined while the file is over it", box and box[0] < right[0] < box[2] and
          box[1] < right[1] < box[3] and box[2] - box[0] > 200, box)
    title_bar = ((box[0] + box[2]) // 2, box[1] + 8)
    drag.move(title_bar)
    over_title = pixels(app.own_shot("drag-over-title-bar"))
    check("over the title bar the outline stays", accent_pixels(over_title, (box[0], box[1], box[2], box[1] + 3)) >=
          box[2] - box[0] - 8)
    check("the drop on the title bar finishes", drag.step("drop") == "finished")
    drag.end()
    status = app.call("ui.inspect")["status"]
    check("dropped on the sampler window's title bar, the file loads its sampler, no track is added",
          tracks_now() == names and status.startswith("bell") and "sampler" in status, status)
    app.quit()


def two_windows():
    # Gestures, asks, modals, keys and clicks between the two native windows: at scale 1.0
    # without a window manager, at 1.5 under openbox started after the program.
    at_1 = two_windows_in_front(False, 1.0)
    at_15 = two_windows_in_front(True, 1.5)
    check("the mix window at scale 1.5 differs from 1.0", launch.compare_ae(at_1, at_15) > 20000,
          launch.compare_ae(at_1, at_15))


{"windows": windows, "front": two_windows, "input": input_cases}[part]()
print("done")
