#!/usr/bin/env python3
"""Mouse, wheel and keyboard input of the real program under an X server of its own, on
the demo session: every case runs twice, as real X input (xdotool) and over the control
channel, and both must give the same result.

- A click on the toolbar's Play plays; Space then stops (the clicked button keeps no
  keyboard focus).
- The palette's "Bounce Mix" row chosen with Enter shows the Bounce Mix dialog and
  writes nothing (the Enter does not also confirm the dialog).
- A left press held still 0.8 s on a clip, then released, selects the clip and opens no
  menu.
- Over the lanes the wheel scrolls up and down, with Shift sideways, with Ctrl (and a
  pinch) zooms keeping the time under the pointer.
- Shift+Right and Ctrl+A over the MIDI roll leave the undo history and the modified flag
  as they were.
- With the palette open, New Tracks opened from the menu and Enter add the tracks and
  run nothing else.
No click is repeated: a lost input is a fault.

usage: input.py <zadoziv executable> <scratch folder>
Any failed check raises (non-zero exit status)."""
import os, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402
import menus_support as ms  # noqa: E402

exe, scratch = sys.argv[1], sys.argv[2]
os.makedirs(scratch, exist_ok=True)
check = ms.check
SIZE = (1600, 1000)
launch.own_x_server(SIZE[0] + 40, SIZE[1] + 40)

# Places in the 1600 x 1000 window: the toolbar's Play key, a spot in the lanes, one on
# the first Kick clip (a clip's lower half: the grabber of the smart tool), one on the
# Keys clip, one over the MIDI editor's roll once it is open below the lanes.
PLAY = (1228, 46)
LANES = (900, 400)
KICK_CLIP = (560, 270)
KEYS_CLIP = (600, 725)
ROLL = (800, 745)


def fresh():
    app = ms.App(exe, os.path.join(scratch, "run"), size=SIZE)
    app.settle()
    app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
    app.settle()
    app.call("command", {"id": "edit.select_none", "params": {}})
    app.settle()
    return app


def window_of(app):
    wid = launch.find_window("Dazuvoda Ridoz", pid=app.p.pid)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    return wid


class Hand:
    """One way of giving input: real X events on the window, or the control channel."""

    def __init__(self, app, real):
        self.app, self.real = app, real
        self.wid = window_of(app) if real else None

    def xdo(self, *args):
        subprocess.run(["xdotool", *[str(a) for a in args]], check=True)

    def move(self, at):
        if self.real:
            self.xdo("mousemove", "--window", self.wid, at[0], at[1])
        else:
            self.app.call("ui.move", {"x": at[0], "y": at[1]})

    def click(self, at):
        if self.real:
            self.move(at)
            self.app.frame()
            self.xdo("click", 1)
        else:
            self.app.call("ui.click", {"x": at[0], "y": at[1]})
        self.app.settle()

    def hold(self, at, seconds):
        if self.real:
            self.move(at)
            self.app.frame()
            self.xdo("mousedown", 1)
            time.sleep(seconds)
            self.xdo("mouseup", 1)
        else:
            self.app.call("ui.press", {"x": at[0], "y": at[1]})
            time.sleep(seconds)
            self.app.call("ui.release", {"x": at[0], "y": at[1]})
        self.app.settle()

    def key(self, xname, name, **mods):
        if self.real:
            held = [m for m in ("shift", "ctrl") if mods.get(m)]
            self.xdo("key", "+".join(held + [xname]))
        else:
            self.app.call("ui.key", {"key": name, **mods})
        self.app.settle()

    def text(self, s):
        if self.real:
            self.xdo("type", s)
        else:
            self.app.call("ui.text", {"text": s})
        self.app.settle()

    def wheel(self, at, lines, mods=()):
        """`lines` turns of the wheel (positive: down, away from the start), with the
        modifiers held."""
        self.move(at)
        self.app.frame()
        if self.real:
            for m in mods:
                self.xdo("keydown", m)
            self.xdo("click", "--repeat", abs(lines), "--delay", 30, 5 if lines > 0 else 4)
            for m in mods:
                self.xdo("keyup", m)
        else:
            self.app.call("ui.scroll", {"x": at[0], "y": at[1], "dy": -lines, "unit": "line", "steps": abs(lines),
                                        **{m: True for m in mods}})
        self.app.settle()


def both(name, case):
    """Runs a case as X input and over the channel; both results must be equal."""
    results = []
    for real in (True, False):
        app = fresh()
        try:
            results.append(case(Hand(app, real)))
        finally:
            app.quit()
    check(f"{name}: the same result as X input and over the channel", results[0] == results[1],
          launch.differences(results[0], results[1]))
    return results[0]


def inspect(app):
    return app.call("ui.inspect")


def session(app):
    return app.call("session.inspect", {"detail": "full"})


def files_under(folder):
    out = set()
    for root, _, names in os.walk(folder):
        if "cfg" in os.path.relpath(root, folder).split(os.sep):
            continue
        out |= {os.path.join(root, n) for n in names}
    return out


# --- A clicked button leaves Space to the shortcuts -------------------------------------
def play_then_space(h):
    h.click(PLAY)
    playing = inspect(h.app)["playing"]
    h.key("space", "Space")
    return {"after the click": playing, "after Space": inspect(h.app)["playing"]}


r = both("Play clicked, then Space", play_then_space)
check("a click on Play plays, Space then stops", r == {"after the click": True, "after Space": False}, r)


# --- One Enter: the palette's row opens the dialog, which it does not confirm -----------
def palette_bounce(h):
    home = h.app.scratch
    before = files_under(home)
    h.app.call("command", {"id": "window.search"})
    h.app.settle()
    h.text("Bounce Mix")
    h.key("Return", "Enter")
    ui = inspect(h.app)
    written = sorted(files_under(home) - before)
    h.key("Escape", "Escape")
    return {"dialog": ui["dialog"], "palette": ui["ui"]["show_search"], "written": written,
            "after Escape": inspect(h.app)["dialog"]}


r = both("the palette's Bounce Mix with Enter", palette_bounce)
check("Enter on \"Bounce Mix\" shows the dialog, closes the palette and writes nothing",
      r["dialog"] is not None and "ounce" in str(r["dialog"]) and not r["palette"] and not r["written"], r)


# --- A press held still is a click, not a menu -----------------------------------------
def held_press(h):
    h.hold(KICK_CLIP, 0.8)
    return {"clips": session(h.app)["selection"]["clips"], "menu": inspect(h.app)["popup_open"]}


r = both("a left press held 0.8 s on a clip", held_press)
check("the held press selects the clip and opens no menu", r == {"clips": [4], "menu": False}, r)


# --- The wheel over the lanes -----------------------------------------------------------
def lanes_wheel(h):
    out = {}
    t = inspect(h.app)["edit_layout"]["timeline"]

    def view():
        # The zoom to a tenth of a sample per point: the channel's steps and the wheel's
        # turns multiply the same factor in a different order.
        z = session(h.app)["zoom"]
        return {"scroll_y": inspect(h.app)["edit_layout"]["scroll_y"], "scroll": z["scroll"],
                "samples_per_px": round(z["samples_per_px"], 1)}

    def sample_at(v, x):
        return v["scroll"] + (x - t[0]) * v["samples_per_px"]

    out["start"] = view()
    h.wheel(LANES, 3)
    out["wheel down"] = view()
    h.wheel(LANES, 4, ("shift",))
    out["Shift+wheel down"] = view()
    h.wheel(LANES, -2, ("ctrl",))
    out["Ctrl+wheel up"] = view()
    h.app.call("ui.zoom", {"x": LANES[0], "y": LANES[1], "factor": 1.5})
    h.app.settle()
    out["ui.zoom 1.5"] = view()
    out["under the pointer"] = [round(sample_at(out[k], LANES[0])) for k in ("Shift+wheel down", "Ctrl+wheel up",
                                                                            "ui.zoom 1.5")]
    return out


r = both("the wheel over the lanes", lanes_wheel)
s0, s1, s2, s3, s4 = (r[k] for k in ("start", "wheel down", "Shift+wheel down", "Ctrl+wheel up", "ui.zoom 1.5"))
check("the wheel scrolls the lanes down", s1["scroll_y"] > s0["scroll_y"] and s1["scroll"] == s0["scroll"], r)
check("Shift+wheel scrolls them sideways", s2["scroll"] > s1["scroll"] and s2["scroll_y"] == s1["scroll_y"], r)
check("Ctrl+wheel zooms in", s3["samples_per_px"] < s2["samples_per_px"], r)
check("a pinch (ui.zoom) zooms in", s4["samples_per_px"] < s3["samples_per_px"], r)
under = r["under the pointer"]
check("zooming keeps the time under the pointer", max(under) - min(under) <= 2 * s2["samples_per_px"], under)


# --- Keys the MIDI roll takes run no shortcut -------------------------------------------
def roll_keys(h):
    keys = session(h.app)["tracks"]
    clip = next(c["id"] for t in keys if t["name"] == "Keys" for c in t["clips"])
    h.click(KEYS_CLIP)
    h.app.call("command", {"id": "window.midi_editor"})
    h.app.settle()
    editor = inspect(h.app)["midi_editor"]
    h.move(ROLL)
    h.app.settle()

    def state():
        s = session(h.app)
        return {"history": h.app.call("command", {"id": "engine.history"}), "dirty": s["dirty"],
                "tracks": s["selection"]["tracks"]}

    before = state()
    h.key("Right", "ArrowRight", shift=True)
    after_shift_right = state()
    h.key("a", "A", ctrl=True)
    after_ctrl_a = state()
    return {"editor": editor["clip"] is not None, "before": before, "Shift+Right": after_shift_right,
            "Ctrl+A": after_ctrl_a, "clip": clip}


r = both("Shift+Right and Ctrl+A over the MIDI roll", roll_keys)
check("the MIDI editor is open", r["editor"], r)
check("Shift+Right over the roll leaves the history and the modified flag", r["Shift+Right"] == r["before"], r)
check("Ctrl+A over the roll leaves the history, the flag and the track selection",
      r["Ctrl+A"]["history"] == r["before"]["history"] and r["Ctrl+A"]["dirty"] == r["before"]["dirty"] and
      r["Ctrl+A"]["tracks"] == r["before"]["tracks"], r)


# --- A dialog opened over the palette gets the Enter alone ------------------------------
def palette_then_new_tracks(h):
    before = len(session(h.app)["tracks"])
    h.app.call("command", {"id": "window.search"})
    h.app.settle()
    h.app.call("ui.menu.invoke", {"path": "Track > New..."})
    h.app.settle()
    ui = inspect(h.app)
    h.key("Return", "Enter")
    s = session(h.app)
    after = inspect(h.app)
    return {"dialog": ui["dialog"], "palette": ui["ui"]["show_search"], "added": len(s["tracks"]) - before,
            "dialog after": after["dialog"], "palette after": after["ui"]["show_search"],
            "history": h.app.call("command", {"id": "engine.history"})}


r = both("palette open, New Tracks, Enter", palette_then_new_tracks)
check("New Tracks closes the palette, Enter adds the tracks and nothing else",
      r["dialog"] is not None and not r["palette"] and r["added"] >= 1 and r["dialog after"] is None and
      not r["palette after"] and len(r["history"]["undo"]) == 1, r)
print("done")
