#!/usr/bin/env python3
"""The edit window and the shell in the real program under an X server, each step once over
the control channel and once as real X input (xdotool) on a second copy of the program, the
two giving the same result:

- With Options > Edit Window Scrolling > After Playback, Space plays and Space stops while the
  playhead stays on screen: the view does not move.
- A click on the 2-point fringe below the Smart Tool bar (over the tool keys' top edge)
  selects the Smart tool.
- The Transport window dragged by its title bar goes back to its first place after
  Window > Arrange > Cascade.
- File > Revert Session to Saved... asks; Enter reverts.
- A drag from one check box of Setup > Appearance across the other ticks both, and a drag
  back unticks both.

usage: edit_shell.py <program> <source folder> <scratch folder>
Run on an X server of its own at least 1700 x 1100 (the window opens 1600 x 1000, on screen).
Any failed check raises (non-zero exit status); `--report` prints each result instead."""
import os, shutil, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

args = [a for a in sys.argv[1:] if a != "--report"]
report = "--report" in sys.argv
program, _source, scratch = args[:3]
os.makedirs(scratch, exist_ok=True)
env = dict(os.environ, ZADOZIV_CONTROL_ROOT=scratch, ZADOZIV_NO_PREFS="1")
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
# The Appearance window opens at (440, 60): its "Reduce motion" and "Auto-update
# configuration" check boxes.
APPEARANCE_BOXES = [(656, 124), (656, 174)]
started = []
failed = []


launch.stop_at_exit(started, gently=False)


def check(name, cond, detail=""):
    if report and not cond:
        print("FAILS", name, detail)
        failed.append(name)
    else:
        launch.check(name, cond, detail)


class Program(launch.Client):
    """The program on the demo session, in a home of its own; `real` drives it with X input."""

    def __init__(self, name, real):
        home = os.path.join(scratch, name)
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        super().__init__([program, "--demo", "--no-audio", "--control", "0"], dict(env, HOME=home), started=started)
        self.real = real
        self.drain(5)
        self.wid = launch.find_window("Dazuvoda Ridoz", pid=self.p.pid) if real else None
        if real:
            subprocess.run(["xdotool", "windowfocus", "--sync", self.wid], check=True)

    def xdo(self, *a):
        subprocess.run(["xdotool", *[str(v) for v in a]], check=True)
        self.drain(3)

    def key(self, name, x_name):
        if self.real:
            self.xdo("key", "--clearmodifiers", x_name)
        else:
            self.call("ui.key", {"key": name})
            self.drain(3)

    def click(self, x, y):
        if self.real:
            self.xdo("mousemove", "--window", self.wid, int(x), int(y))
            self.xdo("click", 1)
        else:
            self.call("ui.click", {"x": x, "y": y})
            self.drain(3)

    def move(self, x, y):
        if self.real:
            self.xdo("mousemove", "--window", self.wid, int(x), int(y))
        else:
            self.call("ui.move", {"x": x, "y": y})
            self.drain(3)

    def drag(self, a, b, steps=12):
        if self.real:
            self.xdo("mousemove", "--window", self.wid, int(a[0]), int(a[1]))
            self.xdo("mousedown", 1)
            for i in range(1, steps + 1):
                self.xdo("mousemove", "--window", self.wid, int(a[0] + (b[0] - a[0]) * i / steps),
                         int(a[1] + (b[1] - a[1]) * i / steps))
            self.xdo("mouseup", 1)
        else:
            self.call("ui.drag", {"x": a[0], "y": a[1], "to_x": b[0], "to_y": b[1], "steps": steps})
            self.drain(3)

    def inspect(self):
        return self.call("session.inspect")

    def shot(self, name):
        return self.screenshot(os.path.join(scratch, name + ".png"))


def pixel_row(png, y):
    """The RGB pixels of one row of a screenshot."""
    out = subprocess.run(["convert", png, "-crop", f"100000x1+0+{y}", "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    return [tuple(out[i:i + 3]) for i in range(0, len(out), 3)]


def smart_bar(png, top):
    """The painted Smart Tool bar (116 x 4 points, its ends smoothed): the first run of one
    colour about 116 points long that three rows below `top` share; its left, right and
    top."""
    def runs(y):
        row, x, out = pixel_row(png, y), 0, []
        while x < len(row):
            e = x
            while e + 1 < len(row) and row[e + 1] == row[x]:
                e += 1
            if 112 <= e - x + 1 <= 117:
                out.append((x, e, row[x]))
            x = e + 1
        return out
    for y in range(top, top + 20):
        for x, e, colour in runs(y):
            if all(any(c == colour and abs(x2 - x) <= 1 for x2, _, c in runs(y + k)) for k in (1, 2)):
                return x - 1, e + 1, y
    raise AssertionError("no Smart Tool bar")


results = {}
for real in (False, True):
    how = "X input" if real else "control channel"
    app = Program("x" if real else "channel", real)
    got = {}

    # --- Enter reverts (first: the keys go to the dialog before any click).
    path = os.path.join(scratch, f"revert-{real}", "Revert Me.rirav")
    shutil.rmtree(os.path.dirname(path), ignore_errors=True)
    app.run_through("session.save_as", {"path": path})
    tracks = len(app.inspect()["tracks"])
    app.run("track.new", {"kind": "audio", "count": 1})
    opened = app.call("ui.menu.invoke", {"path": "File > Revert Session to Saved..."})
    app.drain(5)
    check(f"Revert asks first ({how})", opened["dialog"] == "save_changes", opened)
    app.key("enter", "Return")
    app.drain(5)
    got["tracks"] = len(app.inspect()["tracks"])
    got["dialog"] = app.call("ui.inspect")["dialog"]
    got["dirty"] = app.inspect()["dirty"]
    check(f"Enter reverts ({how})", got["tracks"] == tracks and got["dialog"] is None and not got["dirty"],
          (tracks, got))


    # --- After-playback scrolling: Space, Space, the playhead on screen.
    app.run("options.scrolling", {"mode": "after_playback"})
    before = app.inspect()["zoom"]["scroll"]
    app.key("space", "space")
    time.sleep(0.5)
    app.key("space", "space")
    app.drain(5)
    status = app.call("ui.inspect")
    check(f"stopped ({how})", not status["playing"], status["playing"])
    got["scroll"] = app.inspect()["zoom"]["scroll"]
    check(f"a stop with the playhead on screen leaves the view ({how})", got["scroll"] == before,
          (before, got["scroll"]))

    # --- The Smart Tool bar's lower fringe.
    app.run("edit.tool", {"tool": "grabber"})
    app.drain(3)
    left, right, y = smart_bar(app.shot(f"tools-{real}"), 24)
    app.click((left + right) / 2, y + 5)  # 1 point below the painted bar
    got["tool"] = app.inspect()["tool"]
    check(f"the fringe below the Smart Tool bar selects Smart ({how})", got["tool"] == "Smart", got["tool"])

    # --- Window > Arrange brings a dragged Transport back (compared in screenshots without
    # the blinking insertion line).
    app.run("edit.select_none")
    app.run("window.transport", {"value": True})
    app.move(300, 700)  # the pointer over no key, before and after
    app.drain(5)
    first = launch.without_status(app.shot(f"transport-first-{real}"))
    app.drag((430, 509), (630, 359))
    moved = launch.without_status(app.shot(f"transport-moved-{real}"))
    check(f"the Transport window moved ({how})", launch.compare_ae(first, moved) > 1000)
    app.call("ui.menu.invoke", {"path": "Window > Arrange > Cascade"})
    app.move(300, 700)
    app.drain(5)
    back = launch.without_status(app.shot(f"transport-back-{real}"))
    got["arranged"] = launch.compare_ae(first, back)
    check(f"Arrange puts the Transport window back ({how})", got["arranged"] == 0, got["arranged"])
    app.run("window.transport", {"value": False})

    # --- Appearance: a drag from "Reduce motion" across "Auto-update configuration" ticks
    # both; a drag back unticks both. Their ticks compared in screenshots.
    app.call("ui.menu.invoke", {"path": "Setup > Appearance"})
    app.move(300, 700)
    app.drain(5)
    def boxes(name):
        shot = app.shot(f"appearance-{name}-{real}")
        out = []
        for i, (x, y) in enumerate(APPEARANCE_BOXES):
            crop = os.path.join(scratch, f"box{i}-{name}-{real}.png")
            subprocess.run(["convert", shot, "-crop", f"14x14+{x - 7}+{y - 7}", "+repage", crop], check=True)
            out.append(crop)
        return out
    unticked = boxes("unticked")
    app.drag(APPEARANCE_BOXES[0], APPEARANCE_BOXES[1])
    app.move(300, 700)
    ticked = boxes("ticked")
    got["ticked"] = [launch.compare_ae(a, b) > 10 for a, b in zip(unticked, ticked)]
    check(f"a drag across the Appearance boxes ticks both ({how})", got["ticked"] == [True, True], got["ticked"])
    app.drag(APPEARANCE_BOXES[1], APPEARANCE_BOXES[0])
    app.move(300, 700)
    back = boxes("back")
    got["unticked"] = [launch.compare_ae(a, b) == 0 for a, b in zip(unticked, back)]
    check(f"a drag back unticks both ({how})", got["unticked"] == [True, True], got["unticked"])

    app.quit()
    results[real] = got

check("the control channel and X input give the same results", results[False] == results[True],
      launch.differences(results[False], results[True]))
if failed:
    print("failed:", ", ".join(failed))
    sys.exit(1)
print("done")
