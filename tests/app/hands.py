"""Two hands that give the real program its input, for the scripts that compare them: real X
events on its window (xdotool) and the control channel's input methods."""
import subprocess, time

import launch
import menus_support as ms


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

    def key(self, xname, name, settle=True, **mods):
        if self.real:
            held = [m for m in ("shift", "ctrl", "alt") if mods.get(m)]
            self.xdo("key", "+".join(held + [xname]))
        else:
            self.app.call("ui.key", {"key": name, **mods})
        if settle:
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


def both(name, case, fresh):
    """Runs a case as X input and over the channel, each on an application `fresh` starts;
    both results must be equal."""
    results = []
    for real in (True, False):
        app = fresh()
        try:
            results.append(case(Hand(app, real)))
        finally:
            app.quit()
    ms.check(f"{name}: the same result as X input and over the channel", results[0] == results[1],
          launch.differences(results[0], results[1]))
    return results[0]
