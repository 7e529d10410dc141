#!/usr/bin/env python3
"""The same gestures sent over the control channel and as real X input (xdotool) give
the same inspection and the same screenshot, under an X server.

usage: gestures.py <probe executable> <scratch folder>
Any failed check raises (non-zero exit status)."""
import os, shutil, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

exe, scratch = sys.argv[1], sys.argv[2]
env = dict(os.environ, ZADOZIV_NO_PREFS="", HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch)
# A quit over the channel keeps a changed session's autosave, which the next start would
# offer to recover: every start here begins without one.
AUTOSAVES = os.path.join(scratch, ".config", "Dazuvoda Ridoz", "Autosave")
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


class Probe(launch.Client):
    def __init__(self):
        shutil.rmtree(AUTOSAVES, ignore_errors=True)
        super().__init__([exe], env, stderr=subprocess.DEVNULL)

    def settle(self):
        # Frames, not replies: one frame can answer several requests.
        self.drain(8)
        time.sleep(0.3)

    def finish(self, name):
        self.settle()
        status = self.call("ui.inspect")["status"]
        shot = os.path.join(scratch, name + ".png")
        self.call("ui.screenshot", {"path": shot})
        self.call("app.quit")
        assert self.p.wait(timeout=60) == 0
        return status, shot


# Over the channel.
c = Probe()
c.settle()
for method, params in [("ui.click", {"x": 150, "y": 150}), ("ui.click", {"x": 150, "y": 150, "count": 2}),
                       ("ui.click", {"x": 150, "y": 150, "button": "right"}),
                       ("ui.key", {"key": "S", "ctrl": True, "shift": True}), ("ui.key", {"key": "Escape"}),
                       ("ui.text", {"text": "hi"}),
                       ("ui.drag", {"x": 120, "y": 120, "to_x": 220, "to_y": 170, "steps": 5}),
                       ("ui.move", {"x": 5, "y": 5})]:
    c.call(method, params)
    c.settle()
    if method == "ui.key" and params["key"] == "S":
        # The keys' shortcut ("Save Session As...") opens its dialog; Escape closes it.
        dialog = c.call("ui.inspect")["dialog"]
        check("Control+Shift+S opens the Save As dialog", dialog == "path", dialog)
channel_status, channel_shot = c.finish("channel")

# As real input.
x = Probe()
x.settle()
wid = launch.find_window("Dazuvoda Ridoz")


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)
    x.settle()


xdo("windowfocus", "--sync", wid)
xdo("mousemove", "--window", wid, "150", "150")
xdo("click", "1")
xdo("click", "--repeat", "2", "--delay", "40", "1")
xdo("click", "3")
xdo("key", "--window", wid, "ctrl+shift+s")
xdo("key", "--window", wid, "Escape")
xdo("type", "--window", wid, "hi")
xdo("mousemove", "--window", wid, "120", "120")
xdo("mousedown", "1")
for i in range(1, 6):
    xdo("mousemove", "--window", wid, str(120 + 20 * i), str(120 + 10 * i))
xdo("mouseup", "1")
xdo("mousemove", "--window", wid, "5", "5")
x_status, x_shot = x.finish("xinput")

check("the gestures arrived", channel_status == "clicks 3 doubles 1 secondary 1 keys 1 drag 100,50 text hi", channel_status)
check("same inspection", x_status == channel_status, f"{x_status!r} vs {channel_status!r}")
diff = subprocess.run(["compare", "-metric", "AE", channel_shot, x_shot, "null:"], capture_output=True, text=True)
check("same screenshot", diff.stderr.strip() == "0", diff.stderr)
print("done")
